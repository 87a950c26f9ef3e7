/*
 * Checks which controls of a window are given out as readable elements, in what order, and with
 * which role, name and value. BuildFromSkin turns skin text into a tree of controls for the first
 * three tests, two with skins read from AUTOUPDATE_SKIN_DIR and one with a skin written in place.
 * The last test makes progress bars without a tree, to check the percentage by itself.
 */
#include "ui/kit/AccessibleElements.h"

#include <gtest/gtest.h>

#include "support/TestFiles.h"

namespace {

using ui::AccessibleRole;

// The caller owns the whole tree through the returned root and has to keep it while using controls
// found in it. The parsed skin ends with this function.
std::unique_ptr<ui::CControlUI> BuildFromSkin(const std::string& xml) {
    const auto skin = ui::ParseSkin(xml);
    EXPECT_TRUE(skin && skin->root);
    return ui::BuildControls(*skin->root, nullptr);
}

TEST(AccessibleElementsTest, DownloadWindowShowsItsStatusLineAndBar) {
    const auto root = BuildFromSkin(
        testing_support::ReadTextFile(std::string(AUTOUPDATE_SKIN_DIR) + "/DownLoad.xml"));
    // The casts rely on the skin giving these two names to a label and a progress bar.
    auto& label = static_cast<ui::CLabelUI&>(*root->FindControl("downloadtext"));
    auto& bar = static_cast<ui::CProgressUI&>(*root->FindControl("progress"));
    label.SetText("Downloading......");
    bar.SetValue(42);

    const auto elements = ui::AccessibleElements(*root);
    ASSERT_EQ(elements.size(), 2u) << "the background, the empty layout are left out";
    EXPECT_EQ(elements[0].role, AccessibleRole::StaticText);
    EXPECT_EQ(elements[0].Name(), "Downloading......");
    EXPECT_EQ(elements[0].Value(), "");
    EXPECT_EQ(elements[0].Shown(), "Downloading......");
    EXPECT_EQ(elements[1].role, AccessibleRole::ProgressBar);
    EXPECT_EQ(elements[1].Name(), "");
    EXPECT_EQ(elements[1].Value(), "42%");
    EXPECT_EQ(elements[1].Shown(), "42%");
}

TEST(AccessibleElementsTest, SplashWindowHasNothingToRead) {
    const auto root = BuildFromSkin(
        testing_support::ReadTextFile(std::string(AUTOUPDATE_SKIN_DIR) + "/ShowStart.xml"));
    EXPECT_TRUE(ui::AccessibleElements(*root).empty());
}

// Nested layouts are walked in the skin's order; what is neither a label
// nor a bar is left out, whatever it holds.
TEST(AccessibleElementsTest, ElementsComeInSkinOrderFromAnyDepth) {
    // "first" lies a level deeper than "bar" and still comes before it, so the walk finishes a
    // layout before going on to what follows it. The picture is left out although it has a text.
    const auto root = BuildFromSkin(R"(<Window size="100,100">
        <VerticalLayout>
          <HorizontalLayout>
            <Label name="first" text="one"/>
            <Control name="picture" text="not read"/>
          </HorizontalLayout>
          <Progress name="bar" min="0" max="100" value="7"/>
          <VerticalLayout><Label name="second" text="two"/></VerticalLayout>
        </VerticalLayout></Window>)");
    const auto elements = ui::AccessibleElements(*root);
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0].control->GetName(), "first");
    EXPECT_EQ(elements[1].control->GetName(), "bar");
    EXPECT_EQ(elements[1].Value(), "7%");
    EXPECT_EQ(elements[2].control->GetName(), "second");
}

TEST(AccessibleElementsTest, PercentIsOfTheBarsRangeCutTowardZero) {
    // The value's distance from the minimum is taken as a share of the range: 75 in 50..150 is 25
    // of 100, and 0 in -10..10 is 10 of 20, so 50. 2 of 3 is 66.6 and gives 66; 999 of 1000 stays
    // at 99, so a full 100 appears only at the end. A range of no width, 5..5, gives 0.
    const struct {
        int minimum;
        int maximum;
        int value;
        int percent;
    } cases[] = {
        {0, 100, 0, 0}, {0, 100, 100, 100}, {0, 100, 57, 57}, {50, 150, 75, 25},  {0, 3, 1, 33},
        {0, 3, 2, 66},  {-10, 10, 0, 50},   {5, 5, 5, 0},     {0, 1000, 999, 99}, {0, 1000, 5, 0},
    };
    for (const auto& c : cases) {
        ui::SkinControl skin;
        skin.kind = ui::ControlKind::Progress;
        skin.minimum = c.minimum;
        skin.maximum = c.maximum;
        skin.value = c.value;
        const ui::CProgressUI bar(skin, nullptr);
        EXPECT_EQ(ui::ProgressPercent(bar), c.percent)
            << c.value << " in " << c.minimum << ".." << c.maximum;
    }
}

}  // namespace
