// kv-ui-preview: shows one skin layout in a window, or renders it to a PNG without a display.
//
// Usage: kv-ui-preview [options]
//   --dir FOLDER         read the skin from a folder (default: the skin archive built into this program)
//   --zip FILE           read the skin from a ZIP file
//   --layout NAME        the layout to open (default InstallMainWnd.xml)
//   --lang NAME          apply a language file: every Label of its "install_page" (or, with
//                        --message-page, of its "message_page") sets the text of the window's
//                        control of the same name, e.g. --lang language/language_german.xml
//   --message-page       use the language file's "message_page" instead of "install_page"
//   --select NAME=INDEX  show page INDEX of the TabLayout (or item INDEX of the Combo) NAME, or
//                        select (1) or deselect (0) the Option NAME; repeatable
//   --show NAME          make a control visible; repeatable
//   --hide NAME          make a control invisible; repeatable
//   --text NAME=TEXT     set a control's text (markup allowed); repeatable
//   --value NAME=N       set a Progress control's value; repeatable
//   --size WxH           resize the window's client area (default: the layout's size)
//   --fontconf NAME      load a fontconfig file (looked up in the skin first, then on disk);
//                        without it the skin's own "fonts.conf" is loaded when it has one
//   --png OUT            render headless to the PNG file OUT and exit (no display needed)
//   --list               print every named control with its class and rectangle, then exit
//   --help               this text
// Exit status: 0 on success, 1 on a bad option, 2 when the layout or a file cannot be loaded.
// The installer's own controls (ControlEx, OptionEx, ProgressEx) are drawn as the installer draws
// them: the result marks, the settings chevron, the carousel dots and the progress highlight (its
// first position; a PNG is one frame).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/custom_controls.h"
#include "platform/skin_resource.h"
#include "ui/ui.h"
#include "util/log.h"

namespace {

using namespace kv::ui;

const char* kUsage =
    "usage: kv-ui-preview [--dir FOLDER | --zip FILE] [--layout NAME] [--lang NAME [--message-page]]\n"
    "                     [--select NAME=INDEX]... [--show NAME]... [--hide NAME]... [--text NAME=TEXT]...\n"
    "                     [--value NAME=N]... [--size WxH] [--fontconf NAME] [--png OUT] [--list]\n";

struct Options {
  std::string dir;
  std::string zip;
  std::string layout = "InstallMainWnd.xml";
  std::string lang;
  bool messagePage = false;
  std::vector<std::pair<std::string, std::string>> steps;  // (kind, argument) in command-line order
  int width = 0;
  int height = 0;
  std::string fontconf;
  std::string png;
  bool list = false;
};

class PreviewWindow : public WindowImplBase {
 public:
  explicit PreviewWindow(std::string layout) : m_layout(std::move(layout)) {}
  std::string GetWindowClassName() const override { return "KV_UI_Preview"; }
  std::string GetSkinFile() override { return m_layout; }
  void OnFinalMessage() override { PostQuitMessage(0); }
  void OnClick(TNotifyUI& msg) override {
    if (msg.pSender->GetName() == "closebtn") Close(0);
    else if (msg.pSender->GetName() == "minbtn") SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
  }

 private:
  std::string m_layout;
};

bool SplitPair(const std::string& arg, std::string& name, std::string& value) {
  const std::size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  name = arg.substr(0, eq);
  value = arg.substr(eq + 1);
  return true;
}

bool ApplyLanguage(WindowImplBase& w, const std::string& file, bool messagePage) {
  CDialogBuilder builder;
  std::unique_ptr<CControlUI> root(builder.Create(file));
  if (!root) return false;
  auto* page = dynamic_cast<CContainerUI*>(root->FindSubControl(messagePage ? "message_page" : "install_page"));
  if (page == nullptr) return false;
  for (int i = 0; i < page->GetCount(); ++i) {
    CControlUI* label = page->GetItemAt(i);
    if (CControlUI* target = w.FindControl(label->GetName())) target->SetText(label->GetText());
  }
  return true;
}

bool ApplyStep(WindowImplBase& w, const std::string& kind, const std::string& arg) {
  std::string name;
  std::string value;
  if (kind == "show" || kind == "hide") {
    CControlUI* c = w.FindControl(arg);
    if (c == nullptr) return false;
    c->SetVisible(kind == "show");
    return true;
  }
  if (!SplitPair(arg, name, value)) return false;
  CControlUI* c = w.FindControl(name);
  if (c == nullptr) return false;
  if (kind == "select") {
    if (auto* tab = dynamic_cast<CTabLayoutUI*>(c)) return tab->SelectItem(ParseInt(value, -1));
    if (auto* combo = dynamic_cast<CComboUI*>(c)) return combo->SelectItem(ParseInt(value, -1), false, false);
    if (auto* option = dynamic_cast<COptionUI*>(c)) {
      option->Selected(ParseInt(value) != 0, false);
      return true;
    }
    return false;
  }
  if (kind == "text") {
    c->SetText(value);
    return true;
  }
  if (kind == "value") {
    auto* p = dynamic_cast<CProgressUI*>(c);
    if (p == nullptr) return false;
    p->SetValue(ParseInt(value));
    return true;
  }
  return false;
}

int Fail(const std::string& what, int code) {
  std::cerr << "kv-ui-preview: " << what << "\n";
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--dir" && next(o.dir)) {
    } else if (a == "--zip" && next(o.zip)) {
    } else if (a == "--layout" && next(o.layout)) {
    } else if (a == "--lang" && next(o.lang)) {
    } else if (a == "--message-page") {
      o.messagePage = true;
    } else if ((a == "--select" || a == "--show" || a == "--hide" || a == "--text" || a == "--value") && next(v)) {
      o.steps.emplace_back(a.substr(2), v);
    } else if (a == "--size" && next(v)) {
      if (std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0) {
        return Fail("bad --size " + v, 1);
      }
    } else if (a == "--fontconf" && next(o.fontconf)) {
    } else if (a == "--png" && next(o.png)) {
    } else if (a == "--list") {
      o.list = true;
    } else {
      std::cerr << kUsage;
      return Fail("bad option " + a, 1);
    }
  }

  kv::util::ConfigureConsoleLogger();
  std::string zipBytes;
  if (!o.dir.empty()) {
    CPaintManagerUI::SetResourcePath(o.dir);
  } else if (!o.zip.empty()) {
    std::ifstream in(o.zip, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    zipBytes = ss.str();
    if (!in || zipBytes.empty()) return Fail("cannot read " + o.zip, 2);
    CPaintManagerUI::SetResourceZip(zipBytes.data(), zipBytes.size());
  } else {
    CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
  }
  if (!o.fontconf.empty()) {
    std::string conf;
    if (!ReadResource(o.fontconf, conf)) {
      std::ifstream in(o.fontconf, std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      conf = ss.str();
    }
    if (conf.empty() || !LoadSkinFontConfig(conf)) return Fail("cannot load font configuration " + o.fontconf, 2);
  } else {
    CPaintManagerUI::LoadFontConfig("fonts.conf");
  }
  if (!o.png.empty() || o.list) {
    InitHeadless();
  } else if (!InitGtk(&argc, &argv)) {
    return Fail("no display; use --png OUT", 2);
  }
  kv::app::RegisterCustomControls();

  PreviewWindow w(o.layout);
  if (!w.Create(nullptr, "kv-ui-preview: " + o.layout)) return Fail("cannot build " + o.layout, 2);
  if (o.width > 0) w.ResizeClient(o.width, o.height);
  if (!o.lang.empty() && !ApplyLanguage(w, o.lang, o.messagePage)) return Fail("cannot apply " + o.lang, 2);
  for (const auto& [kind, arg] : o.steps) {
    if (!ApplyStep(w, kind, arg)) return Fail("--" + kind + " " + arg + ": no such control or value", 1);
  }
  w.GetPaintManager().UpdateLayout();

  if (o.list) {
    w.GetPaintManager().GetRoot()->ForEach([](CControlUI* c) {
      if (!c->GetName().empty()) {
        const Rect rc = c->GetPos();
        std::cout << c->GetName() << " " << c->GetClass() << " " << rc.left << "," << rc.top << "," << rc.right << ","
                  << rc.bottom << (c->IsVisible() ? "" : " hidden") << "\n";
      }
      return true;
    });
    return 0;
  }
  if (!o.png.empty()) {
    cairo_surface_t* s = headless::Snapshot(w.GetBackendWindow());
    const cairo_status_t status = cairo_surface_write_to_png(s, o.png.c_str());
    cairo_surface_destroy(s);
    if (status != CAIRO_STATUS_SUCCESS) return Fail("cannot write " + o.png, 2);
    return 0;
  }
  w.CenterWindow();
  w.ShowWindow(true, true);
  RunMessageLoop();
  return 0;
}
