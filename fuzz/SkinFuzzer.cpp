// A skin file, and the picture-name rule on the names it gives.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/kit/Controls.h"
#include "ui/kit/Skin.h"

namespace {

// Depth first: a control's own picture name is tried at four scales before its children are
// visited.
void VisitPictures(const ui::SkinControl& control) {
    for (const int scale : {100, 125, 150, 225}) {
        ui::ScaledPictureName(control.backgroundImage, scale);
    }
    for (const auto& child : control.children) {
        VisitPictures(child);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A skin may parse and still have no root, so both are tested before the walk.
    if (const auto skin = ui::ParseSkin(text); skin && skin->root) {
        VisitPictures(*skin->root);
    }
    // These run on the raw text even when it is no skin.
    ui::ParseColor(text);
    ui::ParseRect(text);
    ui::ScaledPictureName(text, 150);
    return 0;
}
