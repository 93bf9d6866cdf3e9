// Checks the embedded skin archive as the installer sees it: every layout parses and uses only
// tags the toolkit builds, the controls the window code looks up exist with the right type and on
// the right page, the twenty language files carry every text with the same markup and formats,
// and every image a layout or text names is in the archive.
#include "platform/skin_resource.h"
#include "platform/zip_archive.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using kv::platform::ZipArchive;

// Opens the embedded archive on first use and keeps it for the whole process, so every test reads
// the same instance and the returned reference stays valid.
const ZipArchive& Archive() {
  static ZipArchive* archive = [] {
    auto* a = new ZipArchive();
    a->Open(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
    return a;
  }();
  return *archive;
}

// A missing entry is recorded as a non-fatal failure naming the entry; the test goes on with the
// string as Read left it, so later checks on it fail too instead of stopping here.
std::string ReadEntry(const std::string& name) {
  std::string out;
  EXPECT_TRUE(Archive().Read(name, out)) << name;
  return out;
}

// Layout files checked by the parse test and the image test; configure/configure.xml is not listed
// here, and only the parse test appends it.
const std::vector<std::string> kLayouts = {
    "InstallMainWnd.xml", "InstallMainLayout.xml", "InstallSetting.xml", "InstallRunning.xml", "License.xml",
    "font.xml",           "scrollbar.xml",         "MessageBox.xml",     "MessageBox_down.xml", "transWnd.xml"};

// In the order of the language enumeration.
const std::vector<std::string> kLanguageFiles = {
    "english", "japanese", "chinese", "spanish",    "german",  "french",     "russian",
    "portuguese", "arabic", "italiano", "chinesetrad", "korean", "nederland", "indonesian",
    "turkish", "hindi", "thai", "malay", "swedish", "czech"};

// Element names the parse test accepts anywhere in a layout or language file, the installer's own
// ProgressEx, OptionEx and ControlEx among them.
const std::set<std::string> kKnownTags = {
    "Window",   "Font",     "Default",  "Include",    "Container", "VerticalLayout", "HorizontalLayout",
    "TabLayout", "Control", "Label",    "Text",       "Button",    "Option",         "CheckBox",
    "Edit",     "Combo",    "ListLabelElement", "Progress", "RichEdit", "ProgressEx", "OptionEx", "ControlEx"};

// A layout with its includes expanded: the element tree the toolkit builds.
struct Node {
  std::string tag;
  // Attribute names and values are copied as strings, so the tree stays usable after the
  // XMLDocument it came from is freed.
  std::map<std::string, std::string> attrs;
  // Owned children in document order; a child's index here is what PageOf reports as a page
  // number.
  std::vector<std::unique_ptr<Node>> children;
  // An absent attribute reads as an empty string, so comparing with "" cannot tell a missing
  // attribute from an empty one.
  std::string Attr(const std::string& k) const {
    auto it = attrs.find(k);
    return it == attrs.end() ? std::string() : it->second;
  }
};

// A parse error is recorded as a non-fatal failure with tinyxml2's error text and the document is
// still returned; its RootElement may then be null, which callers check.
std::unique_ptr<tinyxml2::XMLDocument> Parse(const std::string& name) {
  auto doc = std::make_unique<tinyxml2::XMLDocument>();
  const std::string text = ReadEntry(name);
  EXPECT_EQ(doc->Parse(text.data(), text.size()), tinyxml2::XML_SUCCESS) << name << ": " << doc->ErrorStr();
  return doc;
}

// Declared ahead because Expand and AddChildren call each other.
void Expand(const tinyxml2::XMLElement* e, Node& into, int depth);

// Includes put the root of the included file in their place (a Window root contributes its children).
void AddChildren(const tinyxml2::XMLElement* parent, Node& into, int depth) {
  for (auto* c = parent->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (std::string(c->Name()) == "Include") {
      const char* src = c->Attribute("source");
      ASSERT_NE(src, nullptr);
      // Depth counts nested includes only, so a file that includes itself stops after eight levels
      // instead of recursing forever; the failing ASSERT returns from this AddChildren call alone.
      ASSERT_LT(depth, 8) << "include loop at " << src;
      // Each Include parses its file anew; the document is freed at the end of this iteration,
      // which is fine because Expand copies everything it needs into the Node tree.
      auto doc = Parse(src);
      const auto* root = doc->RootElement();
      ASSERT_NE(root, nullptr) << src;
      // A Window root is spliced in: its children join `into` directly and the Window's own
      // attributes are dropped; any other root becomes one child node holding the whole included
      // tree.
      if (std::string(root->Name()) == "Window") {
        AddChildren(root, into, depth + 1);
      } else {
        auto n = std::make_unique<Node>();
        Expand(root, *n, depth + 1);
        into.children.push_back(std::move(n));
      }
      continue;
    }
    // Ordinary children keep the current depth; depth only grows through includes.
    auto n = std::make_unique<Node>();
    Expand(c, *n, depth);
    into.children.push_back(std::move(n));
  }
}

void Expand(const tinyxml2::XMLElement* e, Node& into, int depth) {
  into.tag = e->Name();
  for (auto* a = e->FirstAttribute(); a; a = a->Next()) into.attrs[a->Name()] = a->Value();
  AddChildren(e, into, depth);
}

// With no root element the returned node is empty, so every later Find for a real name returns
// null and the callers' ASSERTs report it.
std::unique_ptr<Node> Build(const std::string& file) {
  auto doc = Parse(file);
  auto n = std::make_unique<Node>();
  if (doc->RootElement()) Expand(doc->RootElement(), *n, 0);
  return n;
}

// Depth-first in document order; the first element whose name attribute matches wins, so a name
// repeated within one expanded tree resolves to its earliest occurrence.
const Node* Find(const Node& n, const std::string& name) {
  if (n.Attr("name") == name) return &n;
  for (const auto& c : n.children)
    if (const Node* f = Find(*c, name)) return f;
  return nullptr;
}

// Matches by address, so only a node of the same tree can be found.
bool Contains(const Node& n, const Node* target) {
  if (&n == target) return true;
  for (const auto& c : n.children)
    if (Contains(*c, target)) return true;
  return false;
}

// The page (child index) of `tab` that holds `control`; -1 when none does.
int PageOf(const Node& tab, const Node* control) {
  // Only direct children of tab count as pages, so a control nested in an inner tab layout still
  // reports the outer page: install_btn sits on page 0 of page_layout and thereby on page 0 of
  // main_tablayout too. A null control matches nothing.
  for (size_t i = 0; i < tab.children.size(); ++i)
    if (Contains(*tab.children[i], control)) return static_cast<int>(i);
  return -1;
}

TEST(SkinLayouts, EveryLayoutParsesAndUsesOnlyKnownTags) {
  // Each file is checked as raw XML without expanding includes; an Include only has to name an
  // entry that exists, and the included file is checked when it appears in this list itself.
  std::vector<std::string> files = kLayouts;
  files.push_back("configure/configure.xml");
  for (const auto& l : kLanguageFiles) files.push_back("language/language_" + l + ".xml");
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    auto doc = Parse(f);
    ASSERT_NE(doc->RootElement(), nullptr);
    std::function<void(const tinyxml2::XMLElement*)> walk = [&](const tinyxml2::XMLElement* e) {
      EXPECT_TRUE(kKnownTags.count(e->Name())) << "unknown tag " << e->Name() << " on line " << e->GetLineNum();
      if (std::string(e->Name()) == "Include") {
        const char* src = e->Attribute("source");
        // A missing source attribute fails through the short-circuit before Contains is reached.
        EXPECT_TRUE(src && Archive().Contains(src)) << "include of a missing file on line " << e->GetLineNum();
      }
      for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) walk(c);
    };
    walk(doc->RootElement());
  }
}

struct ControlRow {
  const char* file;  // the window layout whose expanded tree holds the control
  const char* name;
  const char* tag;
  const char* tab;   // the tab layout whose page holds it ("" when any place will do)
  // Index of the child of tab whose subtree holds the control, counted as PageOf counts it;
  // ignored when tab is empty.
  int page;
};

// Each row is looked up in the expanded tree of its own file: page_layout with main_tablayout and
// 0 means page_layout lies inside the first child of main_tablayout, and closebtn is checked
// separately in each file that names it.
const ControlRow kControls[] = {
    {"InstallMainWnd.xml", "root_layout", "VerticalLayout", "", 0},
    {"InstallMainWnd.xml", "main_tablayout", "TabLayout", "", 0},
    {"InstallMainWnd.xml", "page_layout", "TabLayout", "main_tablayout", 0},
    {"InstallMainWnd.xml", "set_layout", "TabLayout", "main_tablayout", 0},
    {"InstallMainWnd.xml", "backgroudlayout", "VerticalLayout", "main_tablayout", 0},
    {"InstallMainWnd.xml", "install_btn", "Button", "page_layout", 0},
    {"InstallMainWnd.xml", "extra_text", "Text", "page_layout", 0},
    {"InstallMainWnd.xml", "layout_bottom_set", "HorizontalLayout", "page_layout", 0},
    {"InstallMainWnd.xml", "license_checkbox", "CheckBox", "page_layout", 0},
    {"InstallMainWnd.xml", "license_link", "Text", "page_layout", 0},
    {"InstallMainWnd.xml", "install_setting", "OptionEx", "page_layout", 0},
    {"InstallMainWnd.xml", "layout_install_ok", "VerticalLayout", "page_layout", 1},
    {"InstallMainWnd.xml", "logo_install_ok", "ControlEx", "page_layout", 1},
    {"InstallMainWnd.xml", "label_install_ok", "Label", "page_layout", 1},
    {"InstallMainWnd.xml", "start_app", "Button", "page_layout", 1},
    {"InstallMainWnd.xml", "layout_install_fail", "VerticalLayout", "page_layout", 1},
    {"InstallMainWnd.xml", "logo_install_fail", "ControlEx", "page_layout", 1},
    {"InstallMainWnd.xml", "label_install_fail", "Label", "page_layout", 1},
    {"InstallMainWnd.xml", "text_fail_advice", "Text", "page_layout", 1},
    {"InstallMainWnd.xml", "retry_btn", "Button", "page_layout", 1},
    {"InstallMainWnd.xml", "minbtn", "Button", "main_tablayout", 0},
    {"InstallMainWnd.xml", "closebtn", "Button", "main_tablayout", 0},
    {"InstallMainWnd.xml", "agree_improvement_checkbox", "CheckBox", "main_tablayout", 0},
    {"InstallMainWnd.xml", "license_text_layout", "HorizontalLayout", "set_layout", 0},
    {"InstallMainWnd.xml", "license_text", "Text", "set_layout", 0},
    {"InstallMainWnd.xml", "language_combox", "Combo", "set_layout", 1},
    {"InstallMainWnd.xml", "select_language_text", "Label", "set_layout", 1},
    {"InstallMainWnd.xml", "install_path_text", "Label", "set_layout", 1},
    {"InstallMainWnd.xml", "install_file_path_edit", "Edit", "set_layout", 1},
    {"InstallMainWnd.xml", "browser_btn", "Button", "set_layout", 1},
    {"InstallMainWnd.xml", "space_need", "Label", "set_layout", 1},
    {"InstallMainWnd.xml", "space_free", "Label", "set_layout", 1},
    {"InstallMainWnd.xml", "hor_banner", "HorizontalLayout", "main_tablayout", 1},
    {"InstallMainWnd.xml", "hor_option", "HorizontalLayout", "main_tablayout", 1},
    {"InstallMainWnd.xml", "install_label", "Label", "main_tablayout", 1},
    {"InstallMainWnd.xml", "install_minbtn", "Button", "main_tablayout", 1},
    {"InstallMainWnd.xml", "install_progress", "ProgressEx", "main_tablayout", 1},
    {"InstallMainWnd.xml", "license_english", "RichEdit", "main_tablayout", 2},
    {"InstallMainWnd.xml", "license_japanese", "RichEdit", "main_tablayout", 2},
    {"InstallMainWnd.xml", "license_russian", "RichEdit", "main_tablayout", 2},
    {"InstallMainWnd.xml", "license_spanish", "RichEdit", "main_tablayout", 2},
    {"InstallMainWnd.xml", "license_french", "RichEdit", "main_tablayout", 2},
    {"InstallMainWnd.xml", "license_german", "RichEdit", "main_tablayout", 2},
    {"InstallMainWnd.xml", "license_chinese", "RichEdit", "main_tablayout", 2},
    {"InstallMainWnd.xml", "license_portuguese", "RichEdit", "main_tablayout", 2},
    {"InstallMainWnd.xml", "license_chinesetrad", "RichEdit", "main_tablayout", 2},
    {"InstallMainWnd.xml", "license_italiano", "RichEdit", "main_tablayout", 2},
    {"InstallMainWnd.xml", "license_arabic", "RichEdit", "main_tablayout", 2},
    {"InstallMainWnd.xml", "ProductSize", "Label", "", 0},
    {"InstallMainWnd.xml", "Downloader_id", "Label", "", 0},
    {"MessageBox.xml", "closebtn", "Button", "", 0},
    {"MessageBox.xml", "btn_yes", "Button", "", 0},
    {"MessageBox.xml", "btn_no", "Button", "", 0},
    {"MessageBox.xml", "msg_describe", "Text", "", 0},
    {"MessageBox.xml", "msg_question", "Label", "", 0},
    {"MessageBox.xml", "iconimage", "Control", "", 0},
    {"MessageBox_down.xml", "closebtn", "Button", "", 0},
    {"MessageBox_down.xml", "btn_yes", "Button", "", 0},
    {"MessageBox_down.xml", "btn_no", "Button", "", 0},
    {"MessageBox_down.xml", "msg_describe", "Text", "", 0},
    {"MessageBox_down.xml", "msg_question", "Label", "", 0},
    {"transWnd.xml", "foreImage", "VerticalLayout", "", 0},
    {"transWnd.xml", "version", "Text", "", 0},
};

TEST(SkinLayouts, EveryControlTheCodeUsesExistsWithItsTypeAndPage) {
  // One expanded tree per file, built for the first row that names the file and reused by the rows
  // after it.
  std::map<std::string, std::unique_ptr<Node>> trees;
  for (const auto& row : kControls) {
    SCOPED_TRACE(std::string(row.file) + " " + row.name);
    auto& tree = trees[row.file];
    if (!tree) tree = Build(row.file);
    const Node* c = Find(*tree, row.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->tag, row.tag);
    // *row.tab is the first character of the tab name, so an empty string skips the page check.
    if (*row.tab) {
      const Node* tab = Find(*tree, row.tab);
      ASSERT_NE(tab, nullptr);
      EXPECT_EQ(PageOf(*tab, c), row.page);
    }
  }
}

TEST(SkinLayouts, ControlsTheCodeNeverFindsAreAbsent) {
  // The window code guards these look-ups; the shipped layouts leave them out on purpose.
  auto main = Build("InstallMainWnd.xml");
  // Each name must be absent from the whole expanded main window tree, included files and all.
  for (const char* name : {"image_play", "text_startshortcut", "install_closebtn", "finish_btn", "cancel_btn"})
    EXPECT_EQ(Find(*main, name), nullptr) << name;
  auto box = Build("MessageBox.xml");
  EXPECT_EQ(Find(*box, "minbtn"), nullptr);
}

struct AttrRow {
  const char* file;
  const char* name;  // "" for the file's root element
  const char* attr;
  const char* value;
};

// Values are compared as exact strings, so colour letter case matters, and the C++ literal
// "skin\\bar.png" stands for the single-backslash path the layout holds.
const AttrRow kAttributes[] = {
    {"InstallMainWnd.xml", "", "size", "650,560"},
    {"InstallMainWnd.xml", "", "caption", "0,0,0,60"},
    {"InstallMainWnd.xml", "", "sizebox", "4,4,6,6"},
    {"InstallMainWnd.xml", "", "showshadow", "true"},
    {"InstallMainWnd.xml", "", "shadowsize", "3"},
    {"InstallMainWnd.xml", "", "gdiplustext", "true"},
    {"InstallMainWnd.xml", "", "textrenderinghint", "5"},
    {"InstallMainWnd.xml", "", "bktrans", "true"},
    {"InstallMainWnd.xml", "", "linkcolor", "#ff28bf74"},
    {"InstallMainWnd.xml", "", "linkhovercolor", "#ffe18407"},
    {"InstallMainWnd.xml", "backgroudlayout", "height", "371"},
    {"InstallMainWnd.xml", "page_layout", "selectedid", "0"},
    {"InstallMainWnd.xml", "set_layout", "selectedid", "1"},
    {"InstallMainWnd.xml", "license_checkbox", "selected", "true"},
    {"InstallMainWnd.xml", "layout_install_fail", "visible", "false"},
    {"InstallMainWnd.xml", "install_setting", "textcolor", "#FF4778FF"},
    {"InstallMainWnd.xml", "install_setting", "textpadding", "0,0,20,0"},
    {"InstallMainWnd.xml", "logo_install_ok", "width", "80"},
    {"InstallMainWnd.xml", "logo_install_ok", "height", "80"},
    {"InstallMainWnd.xml", "logo_install_ok", "colorround", "40"},
    {"InstallMainWnd.xml", "logo_install_ok", "bordercolor", "#FF4778FF"},
    {"InstallMainWnd.xml", "logo_install_fail", "colorround", "40"},
    {"InstallMainWnd.xml", "logo_install_fail", "bordercolor", "#FF4778FF"},
    {"InstallMainWnd.xml", "hor_banner", "width", "650"},
    {"InstallMainWnd.xml", "hor_banner", "height", "300"},
    {"InstallMainWnd.xml", "hor_option", "float", "true"},
    {"InstallMainWnd.xml", "install_progress", "height", "6"},
    {"InstallMainWnd.xml", "install_progress", "min", "0"},
    {"InstallMainWnd.xml", "install_progress", "max", "100"},
    {"InstallMainWnd.xml", "install_progress", "horizontal", "true"},
    {"InstallMainWnd.xml", "install_progress", "moveforeimage", "skin\\bar.png"},
    {"InstallRunning.xml", "", "height", "360"},
    {"MessageBox.xml", "", "size", "448,184"},
    {"MessageBox.xml", "", "caption", "0,0,0,60"},
    {"MessageBox.xml", "", "sizebox", "4,4,6,6"},
    {"MessageBox.xml", "", "bktrans", "true"},
    {"MessageBox.xml", "", "gdiplustext", "true"},
    {"MessageBox.xml", "iconimage", "width", "20"},
    {"MessageBox.xml", "iconimage", "height", "20"},
    {"MessageBox.xml", "iconimage", "bkimage", "skin\\message_warn.png"},
    {"MessageBox.xml", "msg_describe", "font", "24"},
    {"MessageBox.xml", "msg_describe", "width", "370"},
    {"MessageBox.xml", "msg_question", "height", "0"},
    {"MessageBox.xml", "msg_question", "visible", "false"},
    {"MessageBox.xml", "btn_yes", "font", "24"},
    {"MessageBox.xml", "btn_yes", "textcolor", "#FFFFFFFF"},
    {"MessageBox.xml", "btn_no", "padding", "9,0,0,0"},
    {"MessageBox.xml", "btn_no", "textcolor", "#FF000000"},
    {"MessageBox.xml", "closebtn", "float", "true"},
    {"MessageBox_down.xml", "", "size", "484,184"},
    {"MessageBox_down.xml", "btn_yes", "text", "OK"},
    {"MessageBox_down.xml", "btn_no", "visible", "false"},
    {"transWnd.xml", "", "size", "320,320"},
    {"transWnd.xml", "", "bktrans", "true"},
    {"transWnd.xml", "foreImage", "bkimage", "skin/gif/bg00.png"},
    {"transWnd.xml", "version", "textcolor", "#FF333333"},
    {"transWnd.xml", "version", "width", "200"},
    {"transWnd.xml", "version", "align", "center"},
};

TEST(SkinLayouts, SizesColoursAndAttributesTheCodeReliesOn) {
  std::map<std::string, std::unique_ptr<Node>> trees;
  for (const auto& row : kAttributes) {
    SCOPED_TRACE(std::string(row.file) + " " + row.name + " " + row.attr);
    auto& tree = trees[row.file];
    if (!tree) tree = Build(row.file);
    // An empty name checks the attributes of the tree root itself, which Build fills from the
    // file's root element.
    const Node* c = *row.name ? Find(*tree, row.name) : tree.get();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Attr(row.attr), row.value);
  }
}

TEST(SkinLayouts, MainWindowTreeHasItsPagesAndTheConfigurationAfterThem) {
  auto main = Build("InstallMainWnd.xml");
  const Node* tabs = Find(*main, "main_tablayout");
  ASSERT_NE(tabs, nullptr);
  // Three pages under main_tablayout; the one at index 1, which kControls puts the carousel and
  // progress bar on, must have a white background colour.
  EXPECT_EQ(tabs->children.size(), 3u);
  EXPECT_EQ(tabs->children[1]->Attr("bkcolor"), "#FFFFFFFF");
  const Node* page = Find(*main, "page_layout");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->children.size(), 2u);
  const Node* set = Find(*main, "set_layout");
  ASSERT_NE(set, nullptr);
  // ASSERT rather than EXPECT so children[1] is never read from a shorter list.
  ASSERT_EQ(set->children.size(), 2u);
  EXPECT_EQ(set->children[1]->Attr("height"), "200");
  // Both result layouts share page 1 of page_layout.
  EXPECT_EQ(PageOf(*page, Find(*main, "layout_install_ok")), PageOf(*page, Find(*main, "layout_install_fail")));

  // The product labels come after the page tree, inside a parent that is not shown.
  auto doc = Parse("InstallMainWnd.xml");
  // The raw document is walked because the expanded tree keeps no Include elements, and their
  // position is what is checked here.
  const tinyxml2::XMLElement* root_layout = nullptr;
  const tinyxml2::XMLElement* config = nullptr;
  // order is the pre-order visit count, so a larger number means later in the file.
  int order = 0, root_order = -1, config_order = -1;
  std::function<void(const tinyxml2::XMLElement*)> walk = [&](const tinyxml2::XMLElement* e) {
    ++order;
    // Given a value, tinyxml2's Attribute returns non-null only when the attribute equals it, so
    // this matches name="root_layout" exactly.
    if (e->Attribute("name", "root_layout")) root_layout = e, root_order = order;
    if (std::string(e->Name()) == "Include" && e->Attribute("source", "configure/configure.xml"))
      config = e, config_order = order;
    for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) walk(c);
  };
  walk(doc->RootElement());
  ASSERT_NE(root_layout, nullptr);
  ASSERT_NE(config, nullptr);
  // The configuration include must be visited after root_layout begins, yet must not be
  // root_layout's first Include.
  EXPECT_GT(config_order, root_order);
  EXPECT_FALSE(root_layout->FirstChildElement("Include") &&
               root_layout->FirstChildElement("Include")->Attribute("source", "configure/configure.xml"));
  // The element directly holding the configuration include must carry visible="false".
  EXPECT_TRUE(config->Parent()->ToElement()->Attribute("visible", "false"));
  EXPECT_STREQ(root_layout->FirstChildElement("Include")->Attribute("source"), "InstallMainLayout.xml");
}

TEST(SkinLayouts, CarouselHasFiveSlidesWithCaptionsAndFiveDots) {
  auto main = Build("InstallMainWnd.xml");
  const Node* banner = Find(*main, "hor_banner");
  const Node* dots = Find(*main, "hor_option");
  ASSERT_TRUE(banner && dots);
  // Both counts are asserted before the loop so indices 0 to 4 stay in range.
  ASSERT_EQ(banner->children.size(), 5u);
  ASSERT_EQ(dots->children.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const Node& slide = *banner->children[i];
    EXPECT_EQ(slide.Attr("width"), "650");
    EXPECT_EQ(slide.Attr("height"), "300");
    // i counts from 0 while the file names count from 1: i = 0 expects skin\anima\1.png and a
    // first child named anima_text_1.
    EXPECT_EQ(slide.Attr("bkimage"), "skin\\anima\\" + std::to_string(i + 1) + ".png");
    ASSERT_FALSE(slide.children.empty());
    EXPECT_EQ(slide.children[0]->Attr("name"), "anima_text_" + std::to_string(i + 1));
    const Node& dot = *dots->children[i];
    EXPECT_EQ(dot.tag, "OptionEx");
    EXPECT_EQ(dot.Attr("group"), "image_play_option");
    EXPECT_EQ(dot.Attr("width"), "16");
    EXPECT_EQ(dot.Attr("height"), "6");
    EXPECT_EQ(dot.Attr("bkcolor"), "#7F4778FF");
    EXPECT_EQ(dot.Attr("selectedbkcolor"), "#FF4778FF");
  }
}

TEST(SkinLayouts, LanguageListHoldsTheTwentyLanguagesInOrder) {
  // Display name and userdata code per entry, in the order of kLanguageFiles: entry i belongs to
  // language file i, e.g. entry 10 is 繁體中文 for chinesetrad.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"English", "en"},  {"日本語", "ja"},   {"简体中文", "zh-cn"}, {"Español", "es"},     {"Deutsch", "de"},
      {"Français", "fr"}, {"Русский", "ru"},  {"Português", "pt"}, {"العربية", "ar"},      {"Italiano", "it"},
      {"繁體中文", "zh-tw"}, {"한국어", "ko"},   {"Nederlands", "nl"}, {"Bahasa Indonesia", "id"}, {"Türkçe", "tr"},
      {"हिन्दी", "hi"},     {"ไทย", "th"},     {"Bahasa Melayu", "my"}, {"Svenska", "se"},   {"Čeština", "cz"}};
  auto main = Build("InstallMainWnd.xml");
  const Node* combo = Find(*main, "language_combox");
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->children.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(combo->children[i]->Attr("text"), expected[i].first) << i;
    EXPECT_EQ(combo->children[i]->Attr("userdata"), expected[i].second) << i;
  }
}

TEST(SkinLayouts, FontTableHasIdsZeroToTwentySevenWithKnownFaces) {
  auto doc = Parse("font.xml");
  const std::set<std::string> faces = {"Tahoma", "Times New Roman", "Microsoft YaHei", "batang", "Meiryo UI"};
  std::set<int> ids;
  for (auto* f = doc->RootElement()->FirstChildElement("Font"); f; f = f->NextSiblingElement("Font")) {
    // A Font without an id reads as -1; that would become the smallest id and fail the check that
    // the lowest is 0.
    const int id = f->IntAttribute("id", -1);
    // set::insert's second member is false for an id already seen.
    EXPECT_TRUE(ids.insert(id).second) << "duplicate id " << id;
    // A missing name becomes "", which is not among the faces and fails.
    EXPECT_TRUE(faces.count(f->Attribute("name") ? f->Attribute("name") : "")) << id;
    // A missing size reads as 0 and fails the lower bound; sizes 10 to 20 inclusive pass.
    const int size = f->IntAttribute("size");
    EXPECT_GE(size, 10) << id;
    EXPECT_LE(size, 20) << id;
  }
  // Twenty-eight distinct ids whose smallest is 0 and largest 27 can only be 0, 1, …, 27, each
  // once.
  ASSERT_EQ(ids.size(), 28u);
  EXPECT_EQ(*ids.begin(), 0);
  EXPECT_EQ(*ids.rbegin(), 27);
  // Every face the skin names is used somewhere in the table.
  std::set<std::string> used;
  for (auto* f = doc->RootElement()->FirstChildElement("Font"); f; f = f->NextSiblingElement("Font"))
    used.insert(f->Attribute("name"));
  // With the per-font check above, this makes the names used equal to faces exactly: none outside
  // the set and none of it left unused.
  EXPECT_EQ(used, faces);
}

// ---- language files ----

using Texts = std::map<std::string, std::string>;

struct LanguageFile {
  // Label texts keyed by name, from the page named install_page and the page named message_page.
  Texts install, message;
  // True only when both pages gave at least one text.
  bool ok = false;
};

LanguageFile LoadLanguage(const std::string& lang) {
  LanguageFile out;
  const std::string file = "language/language_" + lang + ".xml";
  const std::string raw = ReadEntry(file);
  // Checked on the raw bytes, since tinyxml2 skips a leading byte-order mark while parsing.
  EXPECT_EQ(raw.substr(0, 3), "\xEF\xBB\xBF") << file << " lacks its byte-order mark";
  auto doc = Parse(file);
  const auto* root = doc->RootElement();
  // A file without the expected root or VerticalLayout returns at once with ok false and both maps
  // empty.
  if (!root || !root->FirstChildElement("VerticalLayout")) return out;
  // Pages are the children of the root's first VerticalLayout; only the two named pages are read
  // and any other child is skipped.
  for (auto* page = root->FirstChildElement("VerticalLayout")->FirstChildElement(); page;
       page = page->NextSiblingElement()) {
    Texts* into = page->Attribute("name", "install_page")   ? &out.install
                  : page->Attribute("name", "message_page") ? &out.message
                                                            : nullptr;
    if (!into) continue;
    // Only Label children count; each needs both name and text, and a repeated name fails and
    // keeps its first text, because emplace never overwrites.
    for (auto* l = page->FirstChildElement("Label"); l; l = l->NextSiblingElement("Label")) {
      const char* n = l->Attribute("name");
      const char* t = l->Attribute("text");
      EXPECT_TRUE(n && t) << file << " line " << l->GetLineNum();
      if (n && t) {
        EXPECT_TRUE(into->emplace(n, t).second) << file << " repeats " << n;
      }
    }
  }
  out.ok = !out.install.empty() && !out.message.empty();
  return out;
}

// Markup switches and printf conversions, in order: what a translation must keep unchanged.
std::vector<std::string> Placeholders(const std::string& text) {
  // Alternatives are tried left to right: {…} markup, then %%, then a printf conversion with
  // flags, width, precision and letter. "{f 0}{c #4778FF}%0.f%%" gives {f 0}, {c #4778FF}, %0.f
  // and %% in that order, and "%.1fGB" gives %.1f.
  static const std::regex re(R"(\{[^}]*\}|%%|%[-+ #0]*[0-9]*(\.[0-9]*)?[a-zA-Z])");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

// Removes {…} markup but keeps the words and % conversions: "{f 1}Yes{/c}{/f}" becomes "Yes".
std::string StripMarkup(const std::string& text) { return std::regex_replace(text, std::regex(R"(\{[^}]*\})"), ""); }

TEST(SkinLanguages, EnglishTextsAreTheProductTexts) {
  const auto en = LoadLanguage("english");
  ASSERT_TRUE(en.ok);
  const std::pair<const char*, const char*> install[] = {
      {"select_language_text", "Select Language : "}, {"install_btn", "Install"},
      {"install_setting", "Install Setting"},        {"browser_btn", "Browse"},
      {"space_need", "Space required : 2.3M"},       {"space_free", "Space available : %.1fGB"},
      {"install_path_text", "Installation Path:"},   {"install_minbtn", "Hide"},
      {"install_closebtn", "Close"},                  {"start_app", "Use Now"},
      {"retry_btn", "Try again"},                     {"label_install_ok", "Installation Complete"},
      {"label_install_fail", "Installation failed"},
      {"finish_label", "Kestravian Vexel has been installed successfully on your computer!"}};
  // map::at throws std::out_of_range for a missing key, which googletest reports as a failure of
  // this test.
  for (const auto& [k, v] : install) EXPECT_EQ(en.install.at(k), v) << k;
  // Compared with markup stripped, so the markup itself is checked on its own below, such as the
  // font and colour switches just before the percentage.
  EXPECT_EQ(StripMarkup(en.install.at("install_label")), "Installing, please wait...  %0.f%%  completed.");
  EXPECT_EQ(StripMarkup(en.install.at("license_link")), "I've read and agreed Privacy Policy and User License Agreement.");
  EXPECT_EQ(StripMarkup(en.install.at("text_fail_advice")),
            "The program installation failed, you can try to reinstall it again. Or directly download the "
            "installation package file and install it.");
  EXPECT_NE(en.install.at("install_label").find("{f 0}{c #4778FF}%0.f%%"), std::string::npos);
  EXPECT_EQ(en.message.at("CancelDesText"), "{f 1}Are you sure to cancel installation?{/c}{/f}");
  EXPECT_EQ(en.message.at("UrlFailDexText"), "{f 1}Failed to connect to the server, please install it again{/c}{/f}");
  EXPECT_EQ(en.message.at("InstallRunTimeOutDesText"),
            "{f 1}It takes more time than expected to install it. As the installation file may be corrupt or "
            "missing, please install it  again!{/c}{/f}");
  const std::pair<const char*, const char*> buttons[] = {
      {"YesText", "Yes"},       {"NoText", "No"},         {"ContinueText", "Continue"}, {"ReplaceText", "Replace"},
      {"CancelText", "Cancel"}, {"ConfirmText", "Confirm"}, {"OkButtonText", "OK"}};
  for (const auto& [k, v] : buttons) EXPECT_EQ(en.message.at(k), v) << k;
  // These keys must exist and hold empty texts; a missing key throws from at().
  for (const char* k : {"CancelQueText", "AppExistQueText", "FinshDesText", "FinshQueText"})
    EXPECT_EQ(en.message.at(k), "") << k;
}

TEST(SkinLanguages, EveryFileHasEveryEnglishKeyWithTheSameMarkupAndFormats) {
  const auto en = LoadLanguage("english");
  ASSERT_TRUE(en.ok);
  for (const auto& lang : kLanguageFiles) {
    SCOPED_TRACE(lang);
    const auto tr = LoadLanguage(lang);
    ASSERT_TRUE(tr.ok);
    // Both pages go through the same checks, through pointers to the English map and the
    // translated one.
    for (const auto& [page, ref, got] : {std::tuple{"install_page", &en.install, &tr.install},
                                         std::tuple{"message_page", &en.message, &tr.message}}) {
      // Equal sizes plus every English key being found below mean the key sets are identical,
      // since map keys are unique.
      EXPECT_EQ(got->size(), ref->size()) << page;
      for (const auto& [key, text] : *ref) {
        auto it = got->find(key);
        ASSERT_NE(it, got->end()) << page << " lacks " << key;
        // The sequences must match in count and order: a translation that writes %% before %0.f,
        // or drops a {c …} switch, fails here.
        EXPECT_EQ(Placeholders(it->second), Placeholders(text)) << key;
        // English texts that are empty, such as CancelQueText, must stay empty, and texts that are
        // not must not be emptied.
        EXPECT_EQ(it->second.empty(), text.empty()) << key;
        // The product name is never translated.
        if (text.find("Kestravian Vexel") != std::string::npos) {
          EXPECT_NE(it->second.find("Kestravian Vexel"), std::string::npos) << key;
        }
        // No template markers and no English left where a sentence belongs.
        for (const char* marker : {"{{", "}}", "TODO", "%s", "$", "[[", "@"})
          EXPECT_EQ(it->second.find(marker), std::string::npos) << key << " holds " << marker;
        // Only texts whose stripped English is longer than 20 characters must change; short ones
        // such as "Install" (7) or "OK" may stay the same, and the English file is never compared
        // with itself.
        if (lang != "english" && StripMarkup(text).size() > 20) {
          EXPECT_NE(StripMarkup(it->second), StripMarkup(text)) << key << " is still English";
        }
      }
    }
  }
}

// ---- images ----

// Image references in an attribute value: a plain path, or "file='...'" inside a modifier string.
void CollectImages(const std::string& value, std::set<std::string>& out) {
  // If the value holds any file='…' part, only those quoted names are taken; otherwise the whole
  // non-empty value is one path. "file='a.png' source='0,0,8,8'" yields a.png, while a plain
  // "b.png" yields b.png.
  static const std::regex file_re(R"(file='([^']*)')");
  std::smatch m;
  if (std::regex_search(value, m, file_re)) {
    for (auto it = std::sregex_iterator(value.begin(), value.end(), file_re); it != std::sregex_iterator(); ++it)
      out.insert((*it)[1].str());
  } else if (!value.empty()) {
    out.insert(value);
  }
}

bool IsImageAttribute(const std::string& name) {
  // Besides the three listed names, any attribute longer than five characters that ends in "image"
  // counts, e.g. one named xxximage; a bare "image" does not.
  return name == "bkimage" || name == "foreimage" || name == "moveforeimage" ||
         (name.size() > 5 && name.compare(name.size() - 5, 5, "image") == 0);
}

// Walks the raw element tree without following Include elements, so each file contributes only the
// names it spells out itself.
void CollectFromElement(const tinyxml2::XMLElement* e, std::set<std::string>& out) {
  for (auto* a = e->FirstAttribute(); a; a = a->Next()) {
    if (IsImageAttribute(a->Name())) CollectImages(a->Value(), out);
    // Default styles carry attribute strings of their own.
    if (std::string(e->Name()) == "Default" && std::string(a->Name()) == "value") {
      // A Default element's value holds name="value" pairs (tinyxml2 has already decoded &quot;),
      // and each pair is screened for image attributes like an ordinary attribute.
      static const std::regex inner(R"((\w+)=\"([^\"]*)\")");
      const std::string v = a->Value();
      for (auto it = std::sregex_iterator(v.begin(), v.end(), inner); it != std::sregex_iterator(); ++it)
        if (IsImageAttribute((*it)[1].str())) CollectImages((*it)[2].str(), out);
    }
  }
  for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) CollectFromElement(c, out);
}

TEST(SkinImages, EveryImageALayoutOrTextNamesIsInTheArchive) {
  std::set<std::string> images;
  std::vector<std::string> files = kLayouts;
  for (const auto& l : kLanguageFiles) files.push_back("language/language_" + l + ".xml");
  for (const auto& f : files) {
    auto doc = Parse(f);
    if (doc->RootElement()) CollectFromElement(doc->RootElement(), images);
    // Inline image markup in texts ("{i name}").
    const std::string raw = ReadEntry(f);
    // Run over the raw text so markup inside any attribute is found; the first word after "{i " is
    // the name, so "{i a.png 1}" yields a.png.
    static const std::regex inline_img(R"(\{i ([^} ]+)[^}]*\})");
    for (auto it = std::sregex_iterator(raw.begin(), raw.end(), inline_img); it != std::sregex_iterator(); ++it)
      images.insert((*it)[1].str());
  }
  // Names the code builds itself.
  for (int i = 1; i <= 5; ++i) images.insert("skin\\anima\\" + std::to_string(i) + ".png");
  // Numbers below 10 get a zero pad: i = 7 gives skin/gif/bg07.png and i = 12 gives
  // skin/gif/bg12.png, 21 frames from bg00 to bg20.
  for (int i = 0; i <= 20; ++i) images.insert((i < 10 ? "skin/gif/bg0" : "skin/gif/bg") + std::to_string(i) + ".png");
  for (const char* n : {"skin\\bar.png", "skin/waiting.png", "skin/logo_running.png", "skin\\message_exclamation.png",
                        "skin\\message_warn.png", "scrollbar.bmp"})
    images.insert(n);
  // Guards the loop below: if the collectors matched nothing, every Contains check would pass with
  // nothing to check.
  EXPECT_GT(images.size(), 40u);
  // Each name is passed to Contains exactly as written, with whichever separator the layout or
  // code used.
  for (const auto& img : images) EXPECT_TRUE(Archive().Contains(img)) << img;
}

// Width and height from a PNG's header, or from a BMP's.
std::pair<int, int> ImageSize(const std::string& bytes) {
  auto be32 = [&](size_t o) {
    return (std::uint32_t(std::uint8_t(bytes[o])) << 24) | (std::uint32_t(std::uint8_t(bytes[o + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[o + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[o + 3]));
  };
  auto le32 = [&](size_t o) {
    return std::uint32_t(std::uint8_t(bytes[o])) | (std::uint32_t(std::uint8_t(bytes[o + 1])) << 8) |
           (std::uint32_t(std::uint8_t(bytes[o + 2])) << 16) | (std::uint32_t(std::uint8_t(bytes[o + 3])) << 24);
  };
  // A PNG starts with one byte then "PNG", and its IHDR chunk holds width and height as big-endian
  // values at offsets 16 and 20; the size guard keeps those reads inside the string.
  if (bytes.size() > 24 && bytes.compare(1, 3, "PNG") == 0) return {int(be32(16)), int(be32(20))};
  // A BMP starts with "BM", with little-endian width and height at offsets 18 and 22; the size
  // guard covers bytes 18 to 25.
  if (bytes.size() > 26 && bytes.compare(0, 2, "BM") == 0) return {int(le32(18)), int(le32(22))};
  // Any other format reports 0 by 0, which fails every expected size.
  return {0, 0};
}

TEST(SkinImages, PicturesHaveTheSizesTheLayoutsCutThemTo) {
  // Widths written as 4 * n are checked as the product, e.g. btn_yes must be 784 by 32; of the 21
  // gif frames only the first and last are measured.
  const std::tuple<const char*, int, int> sizes[] = {
      {"skin/anima/1.png", 650, 300}, {"skin/anima/2.png", 650, 300},     {"skin/anima/3.png", 650, 300},
      {"skin/anima/4.png", 650, 300}, {"skin/anima/5.png", 650, 300},     {"skin/bg_main.png", 650, 371},
      {"skin/bg_message.png", 448, 184}, {"skin/btn_yes.png", 4 * 196, 32}, {"skin/btn_no.png", 4 * 130, 32},
      {"skin/button_close.png", 4 * 20, 20}, {"skin/btn_main.png", 4 * 220, 46}, {"skin/message_warn.png", 20, 20},
      {"skin/message_exclamation.png", 20, 20}, {"skin/waiting.png", 320, 320}, {"skin/logo_running.png", 64, 64},
      {"skin/gif/bg00.png", 160, 160}, {"skin/gif/bg20.png", 160, 160},   {"skin/checkbox.png", 64, 16},
      {"scrollbar.bmp", 160, 50}};
  for (const auto& [name, w, h] : sizes) {
    const auto [gw, gh] = ImageSize(ReadEntry(name));
    EXPECT_EQ(gw, w) << name;
    EXPECT_EQ(gh, h) << name;
  }
}

TEST(SkinLicence, ElevenLicenceTextsNameTheProduct) {
  auto doc = Parse("License.xml");
  int count = 0;
  std::set<std::string> texts;
  // Every direct child of the root counts toward the total of 11, the same number as the license_*
  // RichEdit rows in kControls.
  for (auto* e = doc->RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
    ++count;
    EXPECT_STREQ(e->Name(), "RichEdit");
    const std::string text = e->Attribute("text") ? e->Attribute("text") : "";
    // Each text must be over 800 characters, name the product and differ from all the others;
    // set::insert reports a repeat through its false second member.
    EXPECT_GT(text.size(), 800u) << e->Attribute("name");
    EXPECT_NE(text.find("Kestravian Vexel"), std::string::npos) << e->Attribute("name");
    EXPECT_TRUE(texts.insert(text).second) << e->Attribute("name") << " repeats another language";
  }
  EXPECT_EQ(count, 11);
}

}  // namespace
