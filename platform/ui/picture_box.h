// A picture box: shows a PNG picture scaled into its box over its background colour, may hold child
// controls (the header strip does), and reports presses and releases of the left mouse button on
// its bare surface.
#pragma once

#include "platform/ui/control.h"

#include <cstdint>
#include <span>

namespace platform::ui {

class PictureBox : public Control {
public:
    PictureBox(Control &parent, std::string_view name, Rect rect);

    // Shows a PNG file's picture (the bytes are copied; they are decoded when the box is first
    // painted); false (and nothing shown) when they do not start as a PNG picture. Picture data found
    // damaged when it is decoded shows nothing.
    bool setPicture(std::span<const uint8_t> png);
    bool hasPicture() const;
    // Decodes and scales the picture now, for the box's present size, as its first paint would: for
    // a start-up with time on its hands before the window shows. A box that will not show with its
    // window (hidden, or on a page not shown) is left to decode when it is first painted.
    void prepare();
    void clearPicture();
    void onPress(std::function<void()> handler);
    void onRelease(std::function<void()> handler);
    // What a press / release of the left mouse button does; for tests.
    void press();
    void release();

private:
    std::function<void()> pressHandler_;
    std::function<void()> releaseHandler_;
    friend class PictureSurface;
};

} // namespace platform::ui
