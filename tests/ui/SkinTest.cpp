/*
 * Checks the way from skin XML to placed controls: ParseSkin reads the text into a tree of
 * descriptions, BuildControls turns its root into controls, and SetPos gives them rectangles at a
 * scale in percent. Two layout tests go that whole way with the shipped download skin through one
 * helper, so an edit to that skin can change their expected numbers. The other tests check parsing
 * and scaling on their own.
 */
#include "ui/kit/Skin.h"

#include <gtest/gtest.h>

#include "support/TestFiles.h"
#include "ui/kit/Controls.h"

namespace {

using ui::Rect;

// The skin files as they ship, from the source tree.
std::string SkinFile(const std::string& name) {
    return testing_support::ReadTextFile(std::string(AUTOUPDATE_SKIN_DIR) + "/" + name);
}

TEST(SkinTest, DownloadWindowSkinReads) {
    const auto skin = ui::ParseSkin(SkinFile("DownLoad.xml"));
    ASSERT_TRUE(skin);
    EXPECT_EQ(skin->width, 476);
    EXPECT_EQ(skin->height, 247);
    EXPECT_EQ(skin->caption, (Rect{0, 0, 0, 247}));
    EXPECT_TRUE(skin->layered);
    EXPECT_TRUE(skin->gdiplusText);
    EXPECT_EQ(skin->textRenderingHint, 5);
    ASSERT_EQ(skin->fonts.size(), 1u);
    EXPECT_EQ(skin->fonts[0].size, 12);
    EXPECT_TRUE(skin->fonts[0].shared && skin->fonts[0].isDefault);
    ASSERT_TRUE(skin->root);
    EXPECT_EQ(skin->root->backgroundImage, "bg.png");
    // Ends the test on any other count, because children 1 and 2 are read by index below.
    ASSERT_EQ(skin->root->children.size(), 3u);
    const auto& progress = skin->root->children[2];
    EXPECT_EQ(progress.kind, ui::ControlKind::Progress);
    EXPECT_EQ(progress.padding, (Rect{16, 0, 46, 0}));
    EXPECT_EQ(progress.foreColor, (ui::Color{0xBF, 0x17, 0x37, 0x7A}));
    EXPECT_EQ(progress.roundWidth, 5);
    EXPECT_EQ(skin->root->children[1].textColor, (ui::Color{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(SkinTest, NamesAndTrueIgnoreCaseAndBadSkinsAreRefused) {
    // The UTF-8 byte order mark in front must not stop the parser.
    const auto skin = ui::ParseSkin(
        "\xEF\xBB\xBF<window SIZE=\"10,20\" BkTrans=\"TRUE\"><verticallayout "
        "Name=\"x\"/></window>");
    ASSERT_TRUE(skin);
    EXPECT_EQ(skin->width, 10);
    EXPECT_TRUE(skin->layered);
    EXPECT_EQ(skin->root->name, "x");
    // Well-formed XML is still refused when its root element is not a window.
    EXPECT_FALSE(ui::ParseSkin("<Dialog/>"));
    EXPECT_FALSE(ui::ParseSkin("not xml <"));
    EXPECT_FALSE(ui::ParseSkin(""));
}

TEST(SkinTest, ColoursAndRectangles) {
    EXPECT_EQ(ui::ParseColor("#BF17377A"), (ui::Color{0xBF, 0x17, 0x37, 0x7A}));
    EXPECT_FALSE(ui::ParseColor("#17377A"));
    // Nine characters, as many as a valid colour has, but no leading "#".
    EXPECT_FALSE(ui::ParseColor("BF17377AA"));
    EXPECT_EQ(ui::ParseRect("16,0,46,0"), (Rect{16, 0, 46, 0}));
    // Numbers left out at the end read as 0.
    EXPECT_EQ(ui::ParseRect("5,5"), (Rect{5, 5, 0, 0}));
}

// Lays the download window out at a DPI, as the kit does.
std::unique_ptr<ui::CControlUI> LayOutDownloadWindow(int dpi, Rect* window) {
    const auto skin = ui::ParseSkin(SkinFile("DownLoad.xml"));
    auto root = ui::BuildControls(*skin->root, nullptr);
    const int scale = ui::ScaleForDpi(dpi);
    *window = {0, 0, ui::ScaleLength(skin->width, scale), ui::ScaleLength(skin->height, scale)};
    root->SetPos(*window, scale);
    return root;
}

TEST(LayoutTest, DownloadWindowAtOneHundredPercent) {
    Rect window;
    auto root = LayOutDownloadWindow(96, &window);
    EXPECT_EQ(window, (Rect{0, 0, 476, 247}));
    // The two controls stack at the window's bottom: the text ends at 237, where the bar starts.
    // The bar's padding of 16 and 46 leaves 16 to 430 of the 476 pixels, a width of 414.
    EXPECT_EQ(root->FindControl("downloadtext")->GetPos(), (Rect{0, 221, 476, 237}));
    EXPECT_EQ(root->FindControl("progress")->GetPos(), (Rect{16, 237, 430, 247}));
    EXPECT_EQ(root->ControlAt(100, 240), root->FindControl("progress"));
    EXPECT_EQ(root->FindControl("missing"), nullptr);
}

TEST(LayoutTest, WindowSizesFollowTheDpi) {
    const struct {
        int dpi;
        int scale;
        int downloadWidth;
        int downloadHeight;
        int splash;
    } cases[] = {{96, 100, 476, 247, 150},  {120, 125, 595, 308, 187}, {144, 150, 714, 370, 225},
                 {168, 175, 833, 432, 262}, {192, 200, 952, 494, 300}, {216, 225, 1071, 555, 337}};
    // Scaled lengths are cut, not rounded: 247 at 125 percent is 308.75 and gives 308, and 150 at
    // 225 percent is 337.5 and gives 337.
    for (const auto& c : cases) {
        EXPECT_EQ(ui::ScaleForDpi(c.dpi), c.scale);
        EXPECT_EQ(ui::ScaleLength(476, c.scale), c.downloadWidth) << c.dpi;
        EXPECT_EQ(ui::ScaleLength(247, c.scale), c.downloadHeight) << c.dpi;
        EXPECT_EQ(ui::ScaleLength(150, c.scale), c.splash) << c.dpi;
    }
}

TEST(LayoutTest, PictureNamesForTheScale) {
    // At 100 percent the plain name is used; other scales go in before the extension.
    EXPECT_EQ(ui::ScaledPictureName("bg.png", 100), "bg.png");
    EXPECT_EQ(ui::ScaledPictureName("bg.png", 150), "bg@150.png");
    EXPECT_EQ(ui::ScaledPictureName("SplashScreen.png", 225), "SplashScreen@225.png");
}

TEST(LayoutTest, ProgressFillAndValues) {
    Rect window;
    auto root = LayOutDownloadWindow(96, &window);
    // The cast holds because the skin declares this control as a Progress; root owns it, so the
    // pointer is good only while root lives.
    auto* bar = static_cast<ui::CProgressUI*>(root->FindControl("progress"));
    EXPECT_EQ(bar->FillWidth(414), 0);
    bar->SetValue(50);
    // 414 is the bar's laid-out width at 96 dpi, and 414 * 50 / 100 is 207.
    EXPECT_EQ(bar->FillWidth(414), 207);
    bar->SetValue(101);  // outside the range: ignored
    bar->SetValue(-1);
    EXPECT_EQ(bar->GetValue(), 50);
    bar->SetValue(100);
    EXPECT_EQ(bar->FillWidth(414), 414);
}

}  // namespace
