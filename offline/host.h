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
// integers (pointers as addresses, doubles by value where noted). Arguments,
// in order, of the callbacks a render uses:
//   checkout_param:        effect_ref, index, time, time_step, time_scale, def
//   checkin_param:         effect_ref, def
//   copy:                  effect_ref, src, dst, src_rect, dst_rect
//   get_pixel_data16:      world, pixels, pixel_out
//   host_new_handle:       size;  host_lock/unlock/dispose_handle: handle
//   checkout_layer:        effect_ref, index, checkout_id, request left, top,
//                          right, bottom, time, time_step, time_scale, result
//   checkout_layer_pixels: effect_ref, checkout_id, pixels_out
//   checkout_output:       effect_ref, output_out
struct CallRecord {
    std::string name;
    std::vector<int64_t> args;
};

// Records every callback call and injects failures on demand. Shared by every
// thread that works for one host, so it locks.
class Instrumentation {
public:
    // Makes the k-th call (1-based, counted from now) of the named callback
    // fail with err. k = 0 fails every call. A failing call returns err and
    // does nothing else, except:
    //   host_new_handle: gives a null handle; host_lock_handle: a null address;
    //   host_unlock_handle, host_dispose_handle: cannot fail (they do their work);
    //   checkin_param: still ends the checkout (the effect has no way to try
    //     again), then returns err;
    //   get_pixel_data16: still answers the pixel pointer, then returns err,
    //     as a host may do (the effect goes by the pointer).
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

// The module of the running executable, for tools and tests that load the
// real module: the one beside it (the build tree), else the one where an
// install puts it relative to the executable (bin/../lib/quorvel/).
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
// rowbytes = width * PixelBytes(depth) + row_padding_bytes; throws
// std::invalid_argument for a negative size or padding, or a rowbytes beyond
// the A_long range.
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
    // True when `view` (this world's record as a callback received it,
    // possibly a copy) addresses only bytes of this world: the same data,
    // and width columns of PixelBytes(depth()) bytes in each of height rows
    // rowbytes apart all lie within the world's memory.
    bool Contains(const PF_EffectWorld& view) const;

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

// A clip held in memory, one world per frame.
class FrameList : public FrameSource {
public:
    FrameList() = default;
    explicit FrameList(std::vector<std::shared_ptr<const World>> frames);
    void Add(std::shared_ptr<const World> frame);
    A_long FrameCount() const override;
    std::shared_ptr<const World> Frame(A_long index) override;

private:
    std::vector<std::shared_ptr<const World>> frames_;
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
    // Outside RenderClassic and RenderSmart the render callbacks know no
    // frame of their own: layer checkouts come from SetInput's source on
    // in_data()'s time_step, copy fails and get_pixel_data16 answers null
    // (they know no world), checkout_layer answers without remembering, and
    // checkout_layer_pixels and checkout_output fail.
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
    // The input layer (parameter 0). Frame n of the source covers timeline
    // times [n * time_step, (n + 1) * time_step) of in_data().time_step;
    // outside the clip the first or last frame holds. Its frames must have
    // the depth of the output being rendered (a layer checkout of another
    // depth fails with PF_Err_BAD_CALLBACK_PARAM).
    void SetInput(std::shared_ptr<FrameSource> source);
    // Value of control `index` (1..7) as the host holds it for this instance:
    // u.sd.value or u.pd.value (rounded to nearest, saturated; NaN gives 0)
    // or u.fs_d.value by the control's type. Until set, a control holds the
    // default from its definition. May be set before Start.
    void SetParamValue(PF_ParamIndex index, double value);
    // Renders the frame at timeline time current_time into output through
    // PF_Cmd_RENDER, or through PF_Cmd_SMART_PRE_RENDER + PF_Cmd_SMART_RENDER.
    // Safe to call from several threads at once on one host (a host that
    // renders frames concurrently); each call uses its own copy of
    // in_data() (taken at the start: edit in_data() only while no render
    // runs) with current_time set, and its own out_data.
    // Needs Start (the parameter array it defines) and an output; without them the
    // command is not sent and PF_Err_BAD_CALLBACK_PARAM is returned.
    // RenderClassic passes the layer at current_time as params[0] and the
    // instance's control values as params[1..7].
    // RenderSmart asks the pre-render for the whole output (request rect
    // 0, 0, width, height), stops with its error if it fails, and otherwise
    // sends the smart render, whose checkout_output gives `output`; the
    // pre-render's output record is copied to *pre_render when given.
    PF_Err RenderClassic(A_long current_time, World* output);
    PF_Err RenderSmart(A_long current_time, World* output,
                       PF_PreRenderOutput* pre_render = nullptr);
    // Layer and parameter checkouts (checkout_param) not yet checked in.
    // Layer pixels of the smart render need no check-in: the host releases
    // them when the command ends.
    size_t OpenCheckouts() const;
    // Check-ins of records that were never checked out (or were already
    // checked in): zeroed ones, which the effect sends back after a failed
    // or skipped checkout and which are accepted; and any other, which is a
    // fault of the caller and fails with PF_Err_BAD_CALLBACK_PARAM.
    size_t ZeroedCheckins() const;
    size_t UnmatchedCheckins() const;

    // Callback implementations; public so the C trampolines can reach them.
    PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
    PF_Err CheckoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                         A_long time_step, A_u_long time_scale, PF_ParamDef* param);
    PF_Err CheckinParam(PF_ProgPtr effect_ref, PF_ParamDef* param);
    PF_Err Copy(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_rect,
                PF_Rect* dst_rect);
    PF_Err GetPixelData16(PF_EffectWorld* world, PF_PixelPtr pixels, PF_Pixel16** pixel_out);
    PF_Err CheckoutLayer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                         const PF_RenderRequest* request, A_long what_time, A_long time_step,
                         A_u_long time_scale, PF_CheckoutResult* result);
    PF_Err CheckoutLayerPixels(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels);
    PF_Err CheckoutOutput(PF_ProgPtr effect_ref, PF_EffectWorld** output);

private:
    // The state of one frame's render (RenderClassic, or both commands of
    // RenderSmart), found by the callbacks through a thread_local.
    struct RenderCall;
    struct OpenCheckout {
        PF_ParamIndex index;
        A_long time;
        std::shared_ptr<const World> frame;  // layer checkouts: kept alive
    };

    PF_Err FrameAt(const RenderCall* call, A_long time, std::shared_ptr<const World>* frame);
    PF_Err ControlDef(PF_ParamIndex index, PF_ParamDef* def) const;
    const World* FindWorld(const RenderCall* call, const PF_EffectWorld* view) const;

    PF_EffectMainFunc effect_main_;
    PF_InData in_data_{};
    PF_OutData out_data_{};
    PF_UtilCallbacks utils_{};
    PF_PreRenderCallbacks pre_render_callbacks_{};
    PF_SmartRenderCallbacks smart_render_callbacks_{};
    Instrumentation instrumentation_;
    HandleAllocator handles_;
    mutable std::mutex params_mutex_;
    std::vector<PF_ParamDef> param_defs_;
    // Shared by concurrent renders: guarded by render_mutex_.
    mutable std::mutex render_mutex_;
    std::shared_ptr<FrameSource> input_;
    std::map<PF_ParamIndex, double> values_;
    std::multimap<const PF_ParamDef*, OpenCheckout> open_;
    size_t zeroed_checkins_ = 0;
    size_t unmatched_checkins_ = 0;
};

// Host application IDs (four-character codes) a test can pose as.
constexpr A_long kApplIdAfterEffects = 0x46584354;  // 'FXTC'
constexpr A_long kApplIdPremiere = 0x50724D72;      // 'PrMr'

}  // namespace ohost
