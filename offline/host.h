// The offline host: loads an effect module through its real entry points and
// plays the part of a compositing host. Tests and the quorvel command share it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/effect_api.h"

namespace ohost {

// One callback call as the effect made it: its name and its arguments as
// integers (pointers as addresses, doubles by value where noted).
struct CallRecord {
    std::string name;
    std::vector<int64_t> args;
};

// Records every callback call and injects failures on demand. Shared by every
// thread that works for one host, so it locks.
class Instrumentation {
public:
    // Makes the k-th call (1-based, counted from now) of the named callback
    // fail with err. For host_new_handle a failure means a null handle; for
    // host_lock_handle a null address. k = 0 fails every call.
    void FailCall(const std::string& callback, int k, PF_Err err = PF_Err_BAD_CALLBACK_PARAM);
    // As FailCall, but the callback throws err as an exception, as some
    // hosts' callbacks do.
    void ThrowOnCall(const std::string& callback, int k, PF_Err err);
    void ClearFailures();

    // Called at the top of every callback: records it and tells whether to
    // fail (returning the error to give, or PF_Err_NONE).
    PF_Err Enter(const std::string& name, std::vector<int64_t> args);

    std::vector<CallRecord> Calls() const;
    std::vector<std::string> CallNames() const;
    void ClearCalls();
    int CountOf(const std::string& name) const;
    void SetRecording(bool on);

private:
    struct Failure {
        int k;
        PF_Err err;
        bool thrown;
    };
    mutable std::mutex mutex_;
    bool recording_ = true;
    std::vector<CallRecord> calls_;
    std::map<std::string, int> counts_;  // calls since the failure was armed
    std::map<std::string, Failure> failures_;
};

// The host's memory manager behind the four handle callbacks. Counts live
// handles and bytes; keeps a few freed blocks for reuse as real hosts do, so
// a whole-image scratch block per frame does not hit the system each time.
class HandleAllocator {
public:
    HandleAllocator() = default;
    ~HandleAllocator();
    HandleAllocator(const HandleAllocator&) = delete;
    HandleAllocator& operator=(const HandleAllocator&) = delete;

    PF_Handle New(uint64_t size);
    void* Lock(PF_Handle handle);
    void Unlock(PF_Handle handle);
    void Dispose(PF_Handle handle);

    size_t LiveHandles() const;
    uint64_t LiveBytes() const;
    size_t LockedHandles() const;
    bool Owns(PF_Handle handle) const;

private:
    struct Block;
    mutable std::mutex mutex_;
    std::map<PF_Handle, Block*> live_;
    std::vector<Block*> recycled_;
};

}  // namespace ohost

namespace ohost {

// What PluginDataEntryFunction tells the host about the effect.
struct EffectDescription {
    std::string name, match_name, category, entry_point;
    A_long kind = 0, api_major = 0, api_minor = 0, reserved_info = 0;
};

// A loaded effect module (dlopen, or LoadLibrary on Windows).
class Module {
public:
    // Returns null and a one-line reason when the file cannot be loaded or
    // lacks either entry point.
    static std::unique_ptr<Module> Load(const std::string& path, std::string* error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    PF_PluginDataEntryFunc data_entry() const { return data_entry_; }
    PF_EffectMainFunc effect_main() const { return effect_main_; }
    const std::string& path() const { return path_; }

    // Calls PluginDataEntryFunction with a host callback that collects the
    // description; returns the entry point's result.
    PF_Err Describe(EffectDescription* out) const;

private:
    Module() = default;
    void* library_ = nullptr;
    std::string path_;
    PF_PluginDataEntryFunc data_entry_ = nullptr;
    PF_EffectMainFunc effect_main_ = nullptr;
};

// The path of the module built beside the running executable, for tools
// and tests that load the real module.
std::string DefaultModulePath();

class Host;

// Binds the calling thread to a host for the duration of a command: the
// effect's callbacks carry no host pointer of their own (the handle
// operations carry none at all), so they find their host through this.
class Bind {
public:
    explicit Bind(Host& host);
    ~Bind();
    Bind(const Bind&) = delete;
    Bind& operator=(const Bind&) = delete;
    static Host* Current();

private:
    Host* previous_;
};

// Pixel depths the host renders at.
enum class Depth { k8 = 8, k16 = 16, kFloat = 32 };
int PixelBytes(Depth depth);  // 4, 8 or 16

// An image owned by the host, with the row padding the host chooses.
// Memory is zero-filled (padding included) when the world is made.
class World {
public:
    World(Depth depth, A_long width, A_long height, A_long row_padding_bytes = 0);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    Depth depth() const { return depth_; }
    A_long width() const { return world_.width; }
    A_long height() const { return world_.height; }
    A_long rowbytes() const { return world_.rowbytes; }
    PF_EffectWorld* get() { return &world_; }
    const PF_EffectWorld* get() const { return &world_; }
    uint8_t* row(A_long y);
    const uint8_t* row(A_long y) const;
    // True when both have the same size and depth and equal bytes within
    // every row's width (padding not compared).
    bool SamePixels(const World& other) const;

private:
    Depth depth_;
    std::vector<uint8_t> storage_;
    PF_EffectWorld world_{};
};

// The input layer: the frames the host checks out by time. Frame n covers
// timeline times [n * time_step, (n + 1) * time_step); times before the clip
// hold its first frame, times after it its last. Called from several threads
// at once when frames render concurrently.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual A_long FrameCount() const = 0;
    // Frame index in [0, FrameCount()), at the depth the host renders at.
    virtual std::shared_ptr<const World> Frame(A_long index) = 0;
};

// One effect instance in the host. Holds the records the host passes and the
// parameters the effect defined, and implements every callback.
class Host {
public:
    explicit Host(PF_EffectMainFunc effect_main);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The host's own records. Tests may edit fields before a command.
    PF_InData& in_data() { return in_data_; }
    PF_OutData& out_data() { return out_data_; }
    PF_UtilCallbacks& utils() { return utils_; }

    Instrumentation& instrumentation() { return instrumentation_; }
    HandleAllocator& handles() { return handles_; }

    // Sends one command through EffectMain with the host's records, with the
    // calling thread bound to this host.
    PF_Err Send(PF_Cmd cmd, PF_ParamDef* params[] = nullptr, PF_EffectWorld* output = nullptr,
                void* extra = nullptr);
    // Same with records of the caller's own (a concurrent render has its own
    // in_data, carrying its own current_time).
    PF_Err Send(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                PF_EffectWorld* output, void* extra);

    // The definitions the effect added through add_param, in order. Index i
    // of this list is parameter i + 1 (the input layer is parameter 0).
    std::vector<PF_ParamDef> ParamDefs() const;
    void ClearParamDefs();

    // Sets the 32-bit value the host passes as effect_ref (its low 32 bits
    // feed the effect's jitter generator).
    void SetEffectRef(uint64_t ref);

    // ---- Instance lifecycle, as a host applies and removes the effect ----
    // GLOBAL_SETUP, PARAMS_SETUP and SEQUENCE_SETUP; keeps the record the
    // effect made in in_data().sequence_data.
    PF_Err Start();
    // SEQUENCE_SETDOWN for the record Start made.
    PF_Err Finish();

    // ---- Rendering ----
    // The input layer (parameter 0).
    void SetInput(std::shared_ptr<FrameSource> source);
    // Value of control `index` (1..7) as the host holds it for this instance:
    // u.sd.value, u.pd.value (rounded) or u.fs_d.value by the control's type.
    // Until set, a control holds the default from its definition.
    void SetParamValue(PF_ParamIndex index, double value);
    // Renders the frame at timeline time current_time into output through
    // PF_Cmd_RENDER, or through PF_Cmd_SMART_PRE_RENDER + PF_Cmd_SMART_RENDER.
    // Safe to call from several threads at once on one host (a host that
    // renders frames concurrently); each call uses its own in_data copy.
    PF_Err RenderClassic(A_long current_time, World* output);
    PF_Err RenderSmart(A_long current_time, World* output);
    // Layer and parameter checkouts not yet checked in.
    size_t OpenCheckouts() const;

    // Callback implementations; public so the C trampolines can reach them.
    PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);

private:
    PF_EffectMainFunc effect_main_;
    PF_InData in_data_{};
    PF_OutData out_data_{};
    PF_UtilCallbacks utils_{};
    Instrumentation instrumentation_;
    HandleAllocator handles_;
    mutable std::mutex params_mutex_;
    std::vector<PF_ParamDef> param_defs_;
};

// Host application IDs (four-character codes) a test can pose as.
constexpr A_long kApplIdAfterEffects = 0x46584354;  // 'FXTC'
constexpr A_long kApplIdPremiere = 0x50724D72;      // 'PrMr'

}  // namespace ohost
