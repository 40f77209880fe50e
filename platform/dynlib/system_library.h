// A system library opened when it is first needed rather than with the program (libcurl, libexif,
// libheif): loading it and its own dependencies at every start costs time and resident memory for
// work most starts never do. Opened by its run-time name, local to the code that binds it, and kept
// for the life of the process.
#pragma once

namespace platform::dynlib {

class SystemLibrary {
public:
    // Opens it now; a library that cannot be opened binds nothing.
    explicit SystemLibrary(const char *runTimeName);

    // Points `function` at the library's export `name` (nullptr when there is none).
    template <typename Function> void bind(Function &function, const char *name)
    {
        function = reinterpret_cast<Function>(symbol(name));
        complete_ = complete_ && function != nullptr;
    }
    // Opened, and every function bound so far found.
    bool complete() const { return complete_; }

private:
    void *symbol(const char *name) const;
    void *handle_;
    bool complete_;
};

} // namespace platform::dynlib
