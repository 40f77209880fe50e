// libheif bound at its first use (see heif_library.h).
#include "platform/image/heif_library.h"

#include "platform/dynlib/system_library.h"

namespace platform::image {

const HeifLibrary &Heif()
{
    static const HeifLibrary functions = [] {
        HeifLibrary h;
        dynlib::SystemLibrary library(KELM_LIBHEIF_SONAME);
#define KELM_HEIF_BIND(name) library.bind(h.name, #name);
        KELM_HEIF_BIND(heif_check_filetype)
        KELM_HEIF_BIND(heif_context_alloc)
        KELM_HEIF_BIND(heif_context_free)
        KELM_HEIF_BIND(heif_context_read_from_memory_without_copy)
        KELM_HEIF_BIND(heif_context_read_from_reader)
        KELM_HEIF_BIND(heif_context_get_primary_image_handle)
        KELM_HEIF_BIND(heif_image_handle_get_list_of_thumbnail_IDs)
        KELM_HEIF_BIND(heif_image_handle_get_thumbnail)
        KELM_HEIF_BIND(heif_image_handle_get_width)
        KELM_HEIF_BIND(heif_image_handle_get_height)
        KELM_HEIF_BIND(heif_image_handle_release)
        KELM_HEIF_BIND(heif_image_handle_get_list_of_metadata_block_IDs)
        KELM_HEIF_BIND(heif_image_handle_get_metadata_size)
        KELM_HEIF_BIND(heif_image_handle_get_metadata)
        KELM_HEIF_BIND(heif_decode_image)
        KELM_HEIF_BIND(heif_image_get_plane_readonly)
        KELM_HEIF_BIND(heif_image_get_width)
        KELM_HEIF_BIND(heif_image_get_height)
        KELM_HEIF_BIND(heif_image_release)
#undef KELM_HEIF_BIND
        h.loaded = library.complete();
        return h;
    }();
    return functions;
}

} // namespace platform::image
