#pragma once
// The request operations of the library, found from its public headers as an application meets
// them: the classes the connector hands out (what its public methods return, the objects its
// completions and its delegates' calls pass), the classes those hand out in turn, the bases
// they inherit from and the subclasses an application casts them to. A request operation is
// every public method of such a class that answers YES/NO (bool, with any attributes), a value
// or none (std::optional), or takes a completion (a std::function, or an alias of one); a
// method that takes no completion and only reads state (const, or a test named is/has/can/...)
// is a getter, no request.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace explorer::coverage {

struct Method {
    std::string name;
    std::string returns;  // as declared, attributes and specifiers left out
    std::string params;
    std::string tail;  // after the parameters: const, noexcept, override, = 0, ...
    bool isStatic = false;
};

struct ClassInfo {
    std::string name;
    std::string file;    // as found
    std::string folder;  // from the root
    std::vector<std::string> bases;
    std::vector<Method> methods;  // public ones
    // The application implements it (a delegate): every public method is virtual.
    bool callbackInterface = false;
    std::string enclosing;  // the class it is declared in, if any
    // What its public constructors and static makers take, and the types of its public fields.
    std::vector<std::string> makerParams;
    std::vector<std::string> fieldTypes;
    // It has a public static accessor of its own with no parameters (a shared instance).
    bool sharedInstance = false;
};

struct Headers {
    std::map<std::string, ClassInfo> classes;
    // Names declared as a std::function (using X = std::function<...>): completions.
    std::set<std::string> completionAliases;
};

// Every class declared in the headers (*.h) under `root`/`folder` for each folder, tests,
// benchmarks and fuzz targets left out.
Headers parseHeaders(const std::filesystem::path& root, const std::vector<std::string>& folders);
// The classes declared in one header's text (for the parser's own tests).
void parseHeaderText(const std::string& text, const std::string& file, const std::string& folder,
                     Headers& into);

// The classes an application gets from those named in `start` (and the shared instances it may
// ask for), and how: "held" (it calls them) or "delegate" (it implements them; the classes they
// pass on are held). A class is held once it is returned, passed in a completion or a
// delegate's call, a base or a subclass of one held, made around one held (its constructor or
// maker takes it), a part the application fills for one held (a field of a class declared
// in it), or the library's own implementation of a delegate. A delegate is an interface (every
// public method virtual) the application passes to one held.
std::map<std::string, std::string> reachableClasses(const Headers& headers,
                                                    const std::vector<std::string>& start);

struct Operation {
    std::string name;  // Class::method
    std::string folder;
    std::string file;
    std::string form;  // "YES/NO", "value or none", "completion"
};

// The request operations of the held classes among `reached`.
std::vector<Operation> requestOperations(const Headers& headers,
                                         const std::map<std::string, std::string>& reached);

// Every public method of every class, by Class::method (for stale names in the tables).
std::set<std::string> declaredMethods(const Headers& headers);

}  // namespace explorer::coverage
