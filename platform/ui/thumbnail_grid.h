// A scrolling grid of square picture tiles in titled sections (the photo view's months). It asks for
// the pictures of the tiles it is about to show through a handler and shows each one when it is
// given; until then a tile is a grey square. Selection with click, Ctrl+click and Shift+click.
// Window thread only; the pictures themselves are made elsewhere.
#pragma once

#include "platform/image/image.h"
#include "platform/ui/control.h"

#include <functional>
#include <string>
#include <vector>

namespace platform::ui {

class ThumbnailGrid : public Control {
public:
    struct Section {
        std::string title; // GBK
        std::vector<int> tiles;
    };
    struct Tile {
        std::string caption; // GBK, under the picture
        std::string badge;   // GBK, in the picture's corner ("实况"), may be empty
    };

    ThumbnailGrid(Control &parent, std::string_view name, Rect rect, int tileEdge = 112);

    // Replaces everything shown; pictures given before are forgotten.
    void setContents(std::vector<Section> sections, std::vector<Tile> tiles);
    void setPicture(int tile, const platform::image::Picture &picture);
    bool hasPicture(int tile) const;
    // Called (window thread) with the tiles now in view or just below it that have no picture
    // yet, nearest first, each time the view moves or its contents change.
    void onWantPictures(std::function<void(const std::vector<int> &tiles)> handler);

    std::vector<int> selection() const; // ascending
    void selectAll();
    void clearSelection();
    void onSelectionChanged(std::function<void()> handler);
    // Scrolls so that the given tile is in view (tests and keyboard use).
    void scrollToTile(int tile);
    int tileCount() const;
};

} // namespace platform::ui
