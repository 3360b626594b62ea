/*
 * Loads an effect module from a shared library, asks it to describe itself, and works out where
 * the default module lies. Small per-platform wrappers hide the system loader from the rest. Load
 * hands back a Module only once both entry points are found; that object owns the library handle,
 * so the entry points must not be called after it is destroyed.
 */
#include <cstring>
#include <filesystem>

#include "offline/host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

// The module's folder relative to the installed executable's, from the
// install layout (cmake/install_layout.cmake).
#if !defined(QUORVEL_MODULE_DIR_FROM_BINDIR)
#error "QUORVEL_MODULE_DIR_FROM_BINDIR: build through CMake, which sets it"
#endif

namespace ohost {

namespace {

#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string* why)
{
    HMODULE lib = LoadLibraryA(path.c_str());
    if (!lib) *why = "the system could not load it (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(lib);
}
void* Symbol(void* lib, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
void CloseLibrary(void* lib) { FreeLibrary(static_cast<HMODULE>(lib)); }
#else
void* OpenLibrary(const std::string& path, std::string* why)
{
    // RTLD_NOW resolves undefined functions here, so a missing one fails the load instead of a
    // later call. RTLD_LOCAL keeps the module's symbols from satisfying libraries loaded
    // afterwards.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        // dlerror may return null, which a std::string cannot be built from.
        const char* message = dlerror();
        *why = message ? message : "the system could not load it";
    }
    return lib;
}
void* Symbol(void* lib, const char* name) { return dlsym(lib, name); }
void CloseLibrary(void* lib) { dlclose(lib); }
#endif

// Called back by the module during Describe, with inPtr being the EffectDescription given there.
// The texts are copied, so the description does not depend on the module's memory; a null text
// becomes an empty string.
PF_Err CollectDescription(PF_PluginDataPtr inPtr, const A_u_char* name, const A_u_char* matchName,
                          const A_u_char* category, const A_u_char* entryPointName, A_long kind,
                          A_long apiMajor, A_long apiMinor, A_long reservedInfo)
{
    auto* out = static_cast<EffectDescription*>(inPtr);
    auto text = [](const A_u_char* s) {
        return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
    };
    out->name = text(name);
    out->match_name = text(matchName);
    out->category = text(category);
    out->entry_point = text(entryPointName);
    out->kind = kind;
    out->api_major = apiMajor;
    out->api_minor = apiMinor;
    out->reserved_info = reservedInfo;
    return PF_Err_NONE;
}

}  // namespace

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error)
{
    // The error_code overloads report trouble without throwing, so a path that cannot be examined
    // ends as "no such file".
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        *error = "cannot load module " + path + ": no such file";
        return nullptr;
    }
    if (std::filesystem::is_directory(path, ec)) {
        *error = "cannot load module " + path + ": it is a directory";
        return nullptr;
    }
    std::string why;
    void* lib = OpenLibrary(path, &why);
    if (!lib) {
        *error = "cannot load module " + path + ": " + why;
        return nullptr;
    }
    std::unique_ptr<Module> module(new Module());
    // Stored before the symbols are checked, so the early return below unloads the library through
    // the destructor.
    module->library_ = lib;
    module->path_ = path;
    module->data_entry_ =
        reinterpret_cast<PF_PluginDataEntryFunc>(Symbol(lib, "PluginDataEntryFunction"));
    module->effect_main_ = reinterpret_cast<PF_EffectMainFunc>(Symbol(lib, "EffectMain"));
    // Both are required; when both are missing, the message names only PluginDataEntryFunction.
    if (!module->data_entry_ || !module->effect_main_) {
        *error = "cannot load module " + path + ": it does not export " +
                 (module->data_entry_ ? "EffectMain" : "PluginDataEntryFunction") +
                 ", so it is not an effect module";
        return nullptr;
    }
    return module;
}

Module::~Module()
{
    if (library_) CloseLibrary(library_);
}

// The out pointer travels through the module and comes back as the first argument of
// CollectDescription, which fills it in.
PF_Err Module::Describe(EffectDescription* out) const
{
    return data_entry_(out, &CollectDescription, nullptr, "quorvel", "1.0");
}

std::string DefaultModulePath()
{
    namespace fs = std::filesystem;
#if defined(_WIN32)
    char buffer[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    const fs::path folder = fs::path(std::string(buffer, n)).parent_path();
    const char* file = "Quorvel.aex";
#else
    std::error_code ec;
    // A failed read gives an empty path, and so an empty folder, which skips the installed
    // location below.
    const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    const char* file = "Quorvel.so";
#endif
    // Beside the executable first: the build tree, where every program sits
    // next to the module. Then where an install puts it relative to the
    // executable's folder, so an installed tree works from any prefix, and
    // still after being moved. Only from a known folder: a relative guess
    // would load whatever library the current folder holds.
    const fs::path beside = folder / file;
    if (!folder.empty()) {
        std::error_code missing;
        // Folds any ".." by text alone: /opt/bin with ../lib gives /opt/lib/Quorvel.so.
        const fs::path installed =
            (folder / QUORVEL_MODULE_DIR_FROM_BINDIR / file).lexically_normal();
        // With neither file present the path beside the executable is returned, so that is the one
        // a failed Load names.
        if (!fs::exists(beside, missing) && fs::exists(installed, missing)) {
            return installed.string();
        }
    }
    return beside.string();
}

}  // namespace ohost
