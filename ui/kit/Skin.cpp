/*
 * Turns skin XML into the plain structures the controls are built from. ParseSkin checks the root,
 * reads the window's attributes, then its fonts and its first control, from which ReadControl
 * descends through the nested ones. Attributes may come in any order, since each is matched by its
 * lower-cased name; unknown attributes and elements are skipped, and whatever is absent keeps its
 * default. Names and texts are converted from UTF-8 to the ANSI code page on the way in.
 */
#include "ui/kit/Skin.h"

#include <pugixml.hpp>

#include <cstdlib>

#include "platform/AsciiCase.h"
#include "platform/CodePage.h"

namespace ui {

namespace {

std::string ToAnsi(const char* utf8) {
    return platform::ConvertCodePage(utf8, platform::CodePage::Utf8, platform::CodePage::Ansi);
}

bool IsTrue(const char* text) {
    return platform::EqualsIgnoringAsciiCase(text, "true");
}

int ToInt(const char* text) {
    // Reading stops at the first character that is no digit: "12px" gives 12, and a text without a
    // number gives 0.
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

// The value of "file='...'" in a picture description; a bare name is taken
// whole.
std::string PictureFile(const std::string& description) {
    const auto key = description.find("file='");
    if (key == std::string::npos) {
        return description;
    }
    // Skips the six characters of the key with its opening quote: "file='bg.png' dest='0,0,9,9'"
    // gives "bg.png". Without a closing quote the rest of the text is taken.
    const auto start = key + 6;
    const auto end = description.find('\'', start);
    return description.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Gives nullopt for an unknown element, which the callers skip together with everything nested in
// it.
std::optional<ControlKind> KindOf(const char* element) {
    const struct {
        const char* name;
        ControlKind kind;
    } kinds[] = {{"Control", ControlKind::Control},
                 {"VerticalLayout", ControlKind::VerticalLayout},
                 {"HorizontalLayout", ControlKind::HorizontalLayout},
                 {"Label", ControlKind::Label},
                 {"Progress", ControlKind::Progress}};
    for (const auto& k : kinds) {
        if (platform::EqualsIgnoringAsciiCase(element, k.name)) {
            return k.kind;
        }
    }
    return std::nullopt;
}

// Reads one element and then, by calling itself, those below it. The kind comes from the caller,
// which has already matched the element's name.
SkinControl ReadControl(const pugi::xml_node& node, ControlKind kind) {
    SkinControl control;
    control.kind = kind;
    for (const auto& attribute : node.attributes()) {
        const std::string name = platform::ToLowerAscii(attribute.name());
        const char* value = attribute.value();
        if (name == "name") {
            control.name = ToAnsi(value);
        } else if (name == "bkimage") {
            control.backgroundImage = PictureFile(ToAnsi(value));
        } else if (name == "height") {
            // Being present is what counts for the layout: a height of "0" makes a fixed child of
            // no height, while a missing one makes the child share the space left over.
            control.height = ToInt(value);
        } else if (name == "padding") {
            control.padding = ParseRect(value);
        } else if (name == "text") {
            control.text = ToAnsi(value);
        } else if (name == "textcolor") {
            // A colour that cannot be parsed leaves the default, or the value of an earlier
            // attribute, in place.
            control.textColor = ParseColor(value).value_or(control.textColor);
        } else if (name == "textpadding") {
            control.textPadding = ParseRect(value);
        } else if (name == "valign") {
            control.centerVertically = platform::EqualsIgnoringAsciiCase(value, "vcenter");
        } else if (name == "min") {
            control.minimum = ToInt(value);
        } else if (name == "max") {
            control.maximum = ToInt(value);
        } else if (name == "value") {
            control.value = ToInt(value);
        } else if (name == "forecolor") {
            control.foreColor = ParseColor(value).value_or(control.foreColor);
        } else if (name == "borderround") {
            // Only two numbers are expected, and ParseRect puts them in left and top: "8,6" gives
            // a width of 8 and a height of 6.
            const Rect round = ParseRect(value);
            control.roundWidth = round.left;
            control.roundHeight = round.top;
        }
    }
    for (const auto& child : node.children()) {
        if (const auto childKind = KindOf(child.name())) {
            control.children.push_back(ReadControl(child, *childKind));
        }
    }
    return control;
}

}  // namespace

std::optional<Color> ParseColor(const std::string& text) {
    // Exactly "#" and eight hex digits pass, so the conversion below can neither stop early nor
    // exceed 32 bits.
    if (text.size() != 9 || text[0] != '#' ||
        text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos) {
        return std::nullopt;
    }
    const auto value = static_cast<std::uint32_t>(std::strtoul(text.c_str() + 1, nullptr, 16));
    // The highest byte is alpha: "#80FF0000" gives alpha 0x80, red 0xFF, green 0 and blue 0. The
    // casts cut off the higher bytes.
    return Color{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                 static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Rect ParseRect(const std::string& text) {
    int values[4] = {0, 0, 0, 0};
    const char* cursor = text.c_str();
    for (int& value : values) {
        char* end = nullptr;
        value = static_cast<int>(std::strtol(cursor, &end, 10));
        // Ends at the first number that is missing or has no comma after it; the remaining values
        // keep their 0. "10,5" gives {10, 5, 0, 0}, and so does "10,5 x".
        if (end == cursor || *end != ',') {
            break;
        }
        cursor = end + 1;
    }
    return {values[0], values[1], values[2], values[3]};
}

std::optional<SkinWindow> ParseSkin(const std::string& xml) {
    pugi::xml_document document;
    if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) {
        return std::nullopt;
    }
    const pugi::xml_node window = document.document_element();
    // Only the root's name is checked; a file with other contents inside a Window still parses,
    // though perhaps without a root control.
    if (!platform::EqualsIgnoringAsciiCase(window.name(), "Window")) {
        return std::nullopt;
    }
    SkinWindow skin;
    for (const auto& attribute : window.attributes()) {
        const std::string name = platform::ToLowerAscii(attribute.name());
        if (name == "size") {
            // The size is a pair, read as left and top of a rectangle: "400,300" is 400 wide and
            // 300 high.
            const Rect size = ParseRect(attribute.value());
            skin.width = size.left;
            skin.height = size.top;
        } else if (name == "caption") {
            skin.caption = ParseRect(attribute.value());
        } else if (name == "bktrans") {
            skin.layered = IsTrue(attribute.value());
        } else if (name == "gdiplustext") {
            skin.gdiplusText = IsTrue(attribute.value());
        } else if (name == "textrenderinghint") {
            skin.textRenderingHint = ToInt(attribute.value());
        }
    }
    for (const auto& child : window.children()) {
        if (platform::EqualsIgnoringAsciiCase(child.name(), "Font")) {
            SkinFont font;
            for (const auto& attribute : child.attributes()) {
                const std::string name = platform::ToLowerAscii(attribute.name());
                if (name == "id") {
                    font.id = attribute.as_int(-1);
                } else if (name == "name") {
                    font.name = ToAnsi(attribute.value());
                } else if (name == "size") {
                    font.size = attribute.as_int(12);
                } else if (name == "shared") {
                    font.shared = IsTrue(attribute.value());
                } else if (name == "default") {
                    font.isDefault = IsTrue(attribute.value());
                }
            }
            // A font without an id still has -1 here and is dropped, as is one with a negative id.
            if (font.id >= 0) {
                skin.fonts.push_back(font);
            }
        } else if (const auto kind = KindOf(child.name()); kind && !skin.root) {
            // The first element of a known kind becomes the root control; later ones beside it are
            // ignored. With none, root stays empty and the caller has to check for that.
            skin.root = ReadControl(child, *kind);
        }
    }
    return skin;
}

}  // namespace ui
