// The skin as the window toolkit reads it: every layout and language file builds, every tag is one
// the toolkit or the installer's own controls provide, and every control attribute is understood.
#include "platform/skin_resource.h"
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace kv::ui;

// The installer registers these classes itself; here their toolkit bases stand in for them, with
// the one attribute of their own.
class Custom : public IDialogBuilderCallback {
 public:
  CControlUI* CreateControl(const std::string& tag) override {
    if (tag == "ControlEx") return new CControlUI;
    if (tag == "OptionEx") return new COptionUI;
    if (tag == "ProgressEx") return new CProgressUI;
    unknown.insert(tag);
    return nullptr;
  }
  std::set<std::string> unknown;
};

class SkinToolkit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
  }
};

const std::vector<std::string>& Layouts() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> f = {"InstallMainWnd.xml", "InstallMainLayout.xml", "InstallSetting.xml",
                                  "InstallRunning.xml", "License.xml",          "font.xml",
                                  "scrollbar.xml",      "MessageBox.xml",       "MessageBox_down.xml",
                                  "transWnd.xml",       "configure/configure.xml"};
    for (const char* l : {"english", "japanese", "chinese", "spanish", "german", "french", "russian",
                          "portuguese", "arabic", "italiano", "chinesetrad", "korean", "nederland",
                          "indonesian", "turkish", "hindi", "thai", "malay", "swedish", "czech"})
      f.push_back(std::string("language/language_") + l + ".xml");
    return f;
  }();
  return files;
}

TEST_F(SkinToolkit, EveryLayoutBuildsWithoutUnknownTags) {
  for (const auto& file : Layouts()) {
    if (file == "font.xml" || file == "scrollbar.xml") continue;  // window items only, no controls
    Custom custom;
    CDialogBuilder builder;
    std::unique_ptr<CControlUI> root(builder.Create(file, &custom));
    EXPECT_NE(root, nullptr) << file << ": " << builder.GetLastError();
    EXPECT_TRUE(custom.unknown.empty()) << file << " uses " << *custom.unknown.begin();
  }
}

// Every attribute of every control element reaches a control that takes it.
void CheckAttributes(const LayoutNode& node, const std::string& file, std::set<std::string>& refused) {
  static const std::set<std::string> windowItems = {"Window", "Font", "Default", "Image", "Style"};
  if (!windowItems.count(node.tag)) {
    Custom custom;
    std::unique_ptr<CControlUI> c(CreateControlForTag(node.tag));
    if (!c) c.reset(custom.CreateControl(node.tag));
    if (c) {
      for (const auto& [name, value] : node.attributes) {
        if (node.tag == "ProgressEx" && name == "moveforeimage") continue;  // the installer's own
        if (!c->SetAttribute(name, value)) refused.insert(file + ": " + node.tag + " " + name);
      }
    }
  }
  for (const auto& child : node.children) CheckAttributes(child, file, refused);
}

TEST_F(SkinToolkit, EveryAttributeIsOneTheControlsUnderstand) {
  std::set<std::string> refused;
  for (const auto& file : Layouts()) {
    LayoutNode root;
    std::string error;
    ASSERT_TRUE(ParseLayoutFile(file, ReadResource, root, error)) << file << ": " << error;
    CheckAttributes(root, file, refused);
  }
  for (const auto& r : refused) ADD_FAILURE() << r;
}

TEST_F(SkinToolkit, LanguageFilesHaveTheirTwoPages) {
  for (const auto& file : Layouts()) {
    if (file.rfind("language/", 0) != 0) continue;
    CDialogBuilder builder;
    std::unique_ptr<CControlUI> root(builder.Create(file));
    ASSERT_NE(root, nullptr) << file;
    auto* install = dynamic_cast<CContainerUI*>(root->FindSubControl("install_page"));
    auto* message = dynamic_cast<CContainerUI*>(root->FindSubControl("message_page"));
    ASSERT_TRUE(install && message) << file;
    // 25 texts and 7 accessible names (minbtn, closebtn, the five slide options); 30 texts and the
    // box's close button.
    EXPECT_EQ(install->GetCount(), 32) << file;
    EXPECT_EQ(message->GetCount(), 31) << file;
  }
}

}  // namespace
