// Parse and build stages: value parsers, image strings, resource lookup, includes, custom
// control classes, and language files built without a window.
#include <gtest/gtest.h>

#include <zip.h>

#include "ui/test_window.h"

namespace kv::ui {
namespace {

// Parsers report failure by returning false. A successful parse writes through the out-parameter.
// "#RRGGBB" gets an opaque 0xFF alpha in front, so "#4778FF" and "#FF4778FF" give the same value.
// The "0x" form keeps its own alpha (0x7F here).
TEST(ParseTest, ValuesAsLayoutsWriteThem) {
  Color c = 0;
  EXPECT_TRUE(ParseColor("#FF4778FF", c));
  EXPECT_EQ(c, 0xFF4778FFu);
  EXPECT_TRUE(ParseColor("#4778FF", c));
  EXPECT_EQ(c, 0xFF4778FFu);
  EXPECT_TRUE(ParseColor("0x7F4778FF", c));
  EXPECT_EQ(c, 0x7F4778FFu);
  // A sentinel value. The check after the three rejected inputs shows that a failed parse leaves
  // the output untouched.
  c = 7;
  EXPECT_FALSE(ParseColor("4778FF", c));
  EXPECT_FALSE(ParseColor("#12345", c));
  EXPECT_FALSE(ParseColor("#GGGGGG", c));
  EXPECT_EQ(c, 7u);

  Rect rc;
  EXPECT_TRUE(ParseRect("0,0,0,60", rc));
  EXPECT_EQ(rc, (Rect{0, 0, 0, 60}));
  // Spaces around the numbers are accepted.
  EXPECT_TRUE(ParseRect(" 4, 4 ,6,6", rc));
  EXPECT_EQ(rc, (Rect{4, 4, 6, 6}));
  EXPECT_TRUE(ParseRect("0,0,20", rc));  // textpadding "0,0,20": bottom 0
  EXPECT_EQ(rc, (Rect{0, 0, 20, 0}));
  Size s;
  EXPECT_TRUE(ParseSize("650,560", s));
  EXPECT_EQ(s, (Size{650, 560}));
  // Only "true" and "1" count as true. Any other word, such as "yes", is false.
  EXPECT_TRUE(ParseBool("true"));
  EXPECT_TRUE(ParseBool("1"));
  EXPECT_FALSE(ParseBool("false"));
  EXPECT_FALSE(ParseBool("yes"));
  // Round trips between UTF-8 and wide strings, using a two-byte character and two CJK characters.
  EXPECT_EQ(FuntionImpl::Utf8ToWide("Fran\xC3\xA7" "ais"), L"Fran\u00E7ais");
  EXPECT_EQ(FuntionImpl::WideToUtf8(L"\u7B80\u4F53"), "\xE7\xAE\x80\xE4\xBD\x93");
}

// A bare string is taken whole as the file name and sets no destination. The quoted key='value'
// form fills each field, and setting dest or mask also sets its has-flag. An empty spec, or one
// without a file, is refused.
TEST(ParseTest, ImageStrings) {
  ImageSpec spec;
  ASSERT_TRUE(ParseImageSpec("skin\\bar.png", spec));
  EXPECT_EQ(spec.file, "skin\\bar.png");
  EXPECT_FALSE(spec.hasDest);
  ASSERT_TRUE(ParseImageSpec(
      "file='skin\\btn_yes.png' source='0,32,196,64' corner='10,10,10,90' dest='1,2,3,4' mask='#FFFF00FF' fade='128' hole='true'",
      spec));
  EXPECT_EQ(spec.file, "skin\\btn_yes.png");
  EXPECT_EQ(spec.source, (Rect{0, 32, 196, 64}));
  EXPECT_EQ(spec.corner, (Rect{10, 10, 10, 90}));
  EXPECT_TRUE(spec.hasDest);
  EXPECT_EQ(spec.dest, (Rect{1, 2, 3, 4}));
  EXPECT_TRUE(spec.hasMask);
  EXPECT_EQ(spec.mask, 0xFFFF00FFu);
  EXPECT_EQ(spec.fade, 128);
  EXPECT_TRUE(spec.hole);
  EXPECT_FALSE(ParseImageSpec("", spec));
  EXPECT_FALSE(ParseImageSpec("source='0,0,1,1'", spec));  // no file
}

// The folder provider finds a name regardless of case and of slash direction. It refuses any path
// that uses ".." to leave its root.
TEST(ResourceTest, NamesMatchWithEitherSlashAndAnyCase) {
  FolderResourceProvider folder(KV_UI_TEST_SKIN);
  std::string bytes;
  EXPECT_TRUE(folder.Read("images/btn.png", bytes));
  EXPECT_TRUE(folder.Read("IMAGES\\Btn.PNG", bytes));
  EXPECT_FALSE(folder.Read("images/../main.xml", bytes));  // no climbing out
  EXPECT_FALSE(folder.Read("images/none.png", bytes));

  // The same lookup through an archive in memory.
  std::string png;
  ASSERT_TRUE(folder.Read("images/btn.png", png));
  zip_error_t error;
  zip_error_init(&error);
  // The archive is written into an empty buffer source. zip_source_keep adds a reference so the
  // source outlives zip_close, which frees it otherwise. After close it holds the finished archive
  // bytes.
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  // freep 0 tells libzip not to free png's buffer, which stays alive past zip_close.
  zip_source_t* file = zip_source_buffer(z, png.data(), png.size(), 0);
  // The entry is stored with a capital letter and forward slashes. The lookup below uses lower
  // case and backslashes, so the archive provider must match names the way the folder one does.
  zip_file_add(z, "skin/Anima/1.png", file, ZIP_FL_ENC_UTF_8);
  ASSERT_EQ(zip_close(z), 0);
  zip_source_open(src);
  // Seeks to the end to learn the archive's size, then rewinds and reads it whole.
  zip_source_seek(src, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string archive(static_cast<std::size_t>(size), '\0');
  zip_source_read(src, archive.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(src);
  // Drops the reference taken by zip_source_keep.
  zip_source_free(src);
  ZipResourceProvider zipProvider;
  ASSERT_TRUE(zipProvider.Open(archive.data(), archive.size()));
  EXPECT_TRUE(zipProvider.Read("skin\\anima\\1.png", bytes));
  EXPECT_EQ(bytes, png);
  EXPECT_FALSE(zipProvider.Read("skin\\anima\\2.png", bytes));
}

// A custom control registered by class name, as the application registers its own.
class CGaugeExUI : public CProgressUI {
 public:
  std::string GetClass() const override { return "GaugeExUI"; }
  // Answers "GaugeEx" with itself and passes other names to the progress base. That is why
  // "Progress" still resolves in the test below.
  void* GetInterface(std::string_view name) override {
    if (name == "GaugeEx") return this;
    return CProgressUI::GetInterface(name);
  }
  // Takes only "moveforeimage", storing its raw text. Every other attribute, "value" included,
  // still reaches the progress base.
  bool SetAttribute(const std::string& name, const std::string& value) override {
    if (name == "moveforeimage") {
      moving = value;
      return true;
    }
    return CProgressUI::SetAttribute(name, value);
  }
  std::string moving;
};

// Of three spellings, only "CGaugeExUI" is accepted for registration. After it, the markup tag
// GaugeEx builds the custom class.
TEST(BuilderTest, CustomClassesServeTheirTag) {
  test::UseTestSkin();
  EXPECT_FALSE(RegisterControlClass("GaugeEx", [] { return new CGaugeExUI; }));
  EXPECT_FALSE(RegisterControlClass("CGaugeEx", [] { return new CGaugeExUI; }));
  ASSERT_TRUE(RegisterControlClass("CGaugeExUI", [] { return new CGaugeExUI; }));
  CDialogBuilder builder;
  // The caller owns the returned root, hence the unique_ptr.
  std::unique_ptr<CControlUI> root(builder.CreateFromText(
      "<VerticalLayout><GaugeEx name='g' value='30' moveforeimage='skin\\bar.png' /></VerticalLayout>"));
  ASSERT_NE(root, nullptr);
  auto* gauge = dynamic_cast<CGaugeExUI*>(root->FindSubControl("g"));
  ASSERT_NE(gauge, nullptr);
  EXPECT_EQ(gauge->GetValue(), 30);
  EXPECT_EQ(gauge->moving, "skin\\bar.png");
  EXPECT_NE(gauge->GetInterface("Progress"), nullptr);
}

TEST(BuilderTest, LanguageFileBuildsWithoutAWindow) {
  test::UseTestSkin();
  CDialogBuilder builder;
  std::unique_ptr<CControlUI> root(builder.Create("language.xml"));
  ASSERT_NE(root, nullptr);
  // The static lookup searches the tree from root, so no paint manager or window is needed.
  auto* page = dynamic_cast<CContainerUI*>(CPaintManagerUI::FindSubControlByName(root.get(), "install_page"));
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->GetCount(), 2);
  EXPECT_EQ(page->GetItemAt(1)->GetName(), "okbtn");
  // Markup tags in the language file's texts are kept verbatim, not interpreted.
  EXPECT_EQ(page->GetItemAt(1)->GetText(), "{f 1}Los{/f}");
  EXPECT_EQ(root->FindSubControl("CancelDesText")->GetText(), "{f 1}Abbrechen?{/c}{/f}");
  // A layout file that cannot be read yields nullptr rather than an empty control.
  EXPECT_EQ(builder.Create("language_missing.xml"), nullptr);
}

TEST(BuilderTest, IncludesNestAndStopAtSelfInclusion) {
  std::map<std::string, std::string> files = {
      {"a.xml", "<VerticalLayout name='a'><Include source='b.xml' count='2' /></VerticalLayout>"},
      {"b.xml", "<Label name='b' />"},
      {"loop.xml", "<VerticalLayout name='loop'><Include source='loop.xml' /></VerticalLayout>"},
  };
  // Serves layouts from the map and reports false for any name it lacks.
  auto loader = [&](const std::string& name, std::string& out) {
    auto it = files.find(name);
    if (it == files.end()) return false;
    out = it->second;
    return true;
  };
  LayoutNode root;
  std::string error;
  ASSERT_TRUE(ParseLayoutFile("a.xml", loader, root, error));
  // The Include with count='2' is replaced in place by two copies of b.xml's Label. With no other
  // children, the root ends up with exactly two.
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[1].Attr("name"), "b");
  ASSERT_TRUE(ParseLayoutFile("loop.xml", loader, root, error));  // ends, 16 levels deep
  int depth = 0;
  // Follows first children down. Each level of loop.xml holds only the expansion of its
  // self-include, so this counts the nesting. 17 allows the root plus 16 nested levels.
  for (const LayoutNode* n = &root; !n->children.empty(); n = &n->children[0]) ++depth;
  EXPECT_LE(depth, 17);
  // An unclosed tag fails the parse and fills the error text.
  EXPECT_FALSE(ParseLayout("<VerticalLayout>", loader, root, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace kv::ui

namespace kv::ui {
namespace {

TEST(FontTest, SkinFontConfigMapsFacesToInstalledFonts) {
  const std::string conf =
      "<?xml version='1.0'?><!DOCTYPE fontconfig SYSTEM 'urn:fontconfig:fonts.dtd'><fontconfig>"
      "<alias binding='same'><family>Kv Test Face</family><prefer><family>DejaVu Serif</family></prefer></alias>"
      "</fontconfig>";
  // The alias makes the made-up face resolve to the preferred installed family. A truncated config
  // is refused.
  ASSERT_TRUE(LoadSkinFontConfig(conf));
  EXPECT_EQ(ResolveFontFamily("Kv Test Face"), "DejaVu Serif");
  EXPECT_FALSE(LoadSkinFontConfig("<fontconfig><alias>"));
  // Text still measures after the font setup changed.
  TextStyle st;
  st.font = {"Kv Test Face", 14, false, false, false};
  // Text in the aliased face must still get a positive width.
  EXPECT_GT(MeasureText(-1, "Kestravian", st).cx, 0);
}

}  // namespace
}  // namespace kv::ui
