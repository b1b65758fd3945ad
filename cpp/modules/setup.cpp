// Module tidewell.setup: the packaging declaration.
//
// Loading it calls setuptools' `setup` once with the distribution's name,
// version, author, description, the top-level modules `launch` and `server`,
// and the console commands `tw` and `tidewell` (both `launch:start`).  It
// defines nothing else; nothing in tidewell loads it (the project's own
// packaging is the repository's setup.py).
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;

TW_MODULE(setup, m) {
    tw::set_global(m, "__doc__", tw::str("Packaging declaration: loading this module calls setuptools.setup()."));
    tw::from_import(m, "setuptools", {"setup"});
    Ref scripts = tw::list({tw::str("tw = launch:start"), tw::str("tidewell = launch:start")});
    tw::call_kw(tw::getattr(m, "setup"_n), {},
                {
                    {"name"_n, tw::str("tidewell")},
                    {"version"_n, tw::str("0.1")},
                    {"author"_n, tw::str("The tidewell authors")},
                    {"description"_n, tw::str("A simple example package")},
                    {"py_modules"_n, tw::list({tw::str("launch"), tw::str("server")})},
                    {"entry_points"_n, tw::dict({{"console_scripts"_n, scripts}})},
                });
}
