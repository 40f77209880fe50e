// libheif bound at its first use (see heif_library.h).
#include "platform/image/heif_library.h"

namespace platform::image {

const HeifLibrary &Heif()
{
    static const HeifLibrary functions = dynlib::bindTable<HeifLibrary>(
        KELM_LIBHEIF_SONAME, [](dynlib::SystemLibrary &library, HeifLibrary &table) { KELM_HEIF_FUNCTIONS(KELM_DYNLIB_BIND) });
    return functions;
}

} // namespace platform::image
