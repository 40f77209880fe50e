// A system library opened when it is first needed rather than with the program (libcurl, libexif,
// libheif): loading it and its own dependencies at every start costs time and resident memory for
// work most starts never do. Opened by its run-time name, local to the code that binds it, and kept
// for the life of the process.
#pragma once

// A library's functions are named once, in a list macro that calls its argument with (prefix, name)
// for each export prefix##name. The list declares the members of the library's table of functions
// (KELM_DYNLIB_MEMBER) and, given to bindTable, binds them (KELM_DYNLIB_BIND), so no function can be
// declared and left unbound. The table has a `bool loaded`.
#define KELM_DYNLIB_MEMBER(prefix, name) decltype(&::prefix##name) name = nullptr;
#define KELM_DYNLIB_BIND(prefix, name) library.bind(table.name, #prefix #name);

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

// Opens the library and fills a table of its functions with bindAll(library, table) (a lambda whose
// body is the list of KELM_DYNLIB_BIND); `loaded` says whether every one was found.
template <typename Table, typename BindAll> Table bindTable(const char *runTimeName, BindAll bindAll)
{
    Table table;
    SystemLibrary library(runTimeName);
    bindAll(library, table);
    table.loaded = library.complete();
    return table;
}

} // namespace platform::dynlib
