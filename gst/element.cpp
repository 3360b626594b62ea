// The GStreamer element "quorvel": a GstVideoFilter that renders each
// buffer in place through the module's passes (gst/stream.cpp), with the
// seven controls and the jitter's seed as controllable properties. The
// properties' ranges and defaults are the module's own, read from its
// parameter set-up; each instance keeps its own controls and history.
#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <cstring>
#include <new>

#include "embed/host_services.h"
#include "gst/stream.h"
#include "quorvel_version.h"

namespace {

using quorvel_gst::Controls;
using quorvel_gst::Stream;

struct Quorvel {
    GstVideoFilter parent;
    Controls* controls;  // under the object lock: set from any thread
    Stream* stream;      // the streaming thread's alone
    quorvel_embed::Rate rate;
    bool configured;
    int64_t last_number;  // for buffers without a time
};

struct QuorvelClass {
    GstVideoFilterClass parent_class;
    PF_ParamDef defaults[PARAM_COUNT];  // the module's definitions
};

constexpr guint kSeedProperty = PARAM_COUNT;

// The property of each control, named as quorvel render's options.
struct PropertyText {
    const char* name;
    const char* blurb;
};
const PropertyText kProperties[PARAM_COUNT] = {
    {nullptr, nullptr},
    {"frame-delay",
     "How many frames earlier the second frame is taken; 0 passes the frame through unchanged"},
    {"blend", "How the two frames combine on the interlaced rows"},
    {"pixel-size", "Edge of the square blocks the frame is pixelated into, in pixels"},
    {"fps-override",
     "Frame rate the two source frames snap to, so the picture steps at this rate whatever the "
     "stream's; 24 means no override"},
    {"rgb-shift", "How far red and blue move apart sideways, in pixels"},
    {"vertical-jitter", "Largest displacement of a row, in rows"},
    {"scanline-opacity", "Darkening of rows 0 to 3 of every 8, in percent"},
};

GType BlendType()
{
    static gsize type = 0;
    if (g_once_init_enter(&type)) {
        static const GEnumValue values[] = {
            {BLEND_NORMAL, "Normal", "normal"},
            {BLEND_ADD, "Add", "add"},
            {BLEND_SCREEN, "Screen", "screen"},
            {0, nullptr, nullptr},
        };
        g_once_init_leave(&type, g_enum_register_static("GstQuorvelBlend", values));
    }
    return static_cast<GType>(type);
}

GstElementClass* ParentClass();

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    Quorvel* self = reinterpret_cast<Quorvel*>(object);
    if (id == 0 || id > kSeedProperty) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    GST_OBJECT_LOCK(self);
    if (id == kSeedProperty) {
        self->controls->seed = g_value_get_uint(value);
    } else {
        PF_ParamDef& def = self->controls->controls[id];
        switch (def.param_type) {
            case PF_Param_SLIDER: def.u.sd.value = g_value_get_int(value); break;
            case PF_Param_POPUP: def.u.pd.value = g_value_get_enum(value); break;
            default: def.u.fs_d.value = g_value_get_double(value); break;
        }
    }
    GST_OBJECT_UNLOCK(self);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    Quorvel* self = reinterpret_cast<Quorvel*>(object);
    if (id == 0 || id > kSeedProperty) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    GST_OBJECT_LOCK(self);
    if (id == kSeedProperty) {
        g_value_set_uint(value, self->controls->seed);
    } else {
        const PF_ParamDef& def = self->controls->controls[id];
        switch (def.param_type) {
            case PF_Param_SLIDER: g_value_set_int(value, def.u.sd.value); break;
            case PF_Param_POPUP: g_value_set_enum(value, def.u.pd.value); break;
            default: g_value_set_double(value, def.u.fs_d.value); break;
        }
    }
    GST_OBJECT_UNLOCK(self);
}

void Finalize(GObject* object)
{
    Quorvel* self = reinterpret_cast<Quorvel*>(object);
    delete self->controls;
    delete self->stream;
    G_OBJECT_CLASS(ParentClass())->finalize(object);
}

// The caps' rate; a variable rate (0/1) counts on its largest rate where
// the caps give one, else on 24 fps, the module's own default.
quorvel_embed::Rate RateOf(GstCaps* caps, const GstVideoInfo* info)
{
    if (GST_VIDEO_INFO_FPS_N(info) > 0 && GST_VIDEO_INFO_FPS_D(info) > 0) {
        return quorvel_embed::Rate{GST_VIDEO_INFO_FPS_N(info), GST_VIDEO_INFO_FPS_D(info)};
    }
    gint num = 0, den = 0;
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    if (gst_structure_get_fraction(s, "max-framerate", &num, &den) && num > 0 && den > 0) {
        return quorvel_embed::Rate{num, den};
    }
    return quorvel_embed::Rate{24, 1};
}

gboolean SetInfo(GstVideoFilter* filter, GstCaps* incaps, GstVideoInfo* in_info, GstCaps*,
                 GstVideoInfo*)
{
    Quorvel* self = reinterpret_cast<Quorvel*>(filter);
    quorvel_gst::Layout layout;
    layout.width = GST_VIDEO_INFO_WIDTH(in_info);
    layout.height = GST_VIDEO_INFO_HEIGHT(in_info);
    layout.deep = GST_VIDEO_INFO_COMP_DEPTH(in_info, 0) > 8;
    // Offsets in samples of the pixel's channel size.
    const int size = layout.deep ? 2 : 1;
    layout.order.red = GST_VIDEO_INFO_COMP_POFFSET(in_info, 0) / size;
    layout.order.green = GST_VIDEO_INFO_COMP_POFFSET(in_info, 1) / size;
    layout.order.blue = GST_VIDEO_INFO_COMP_POFFSET(in_info, 2) / size;
    layout.order.alpha =
        GST_VIDEO_INFO_HAS_ALPHA(in_info) ? GST_VIDEO_INFO_COMP_POFFSET(in_info, 3) / size : -1;
    self->rate = RateOf(incaps, in_info);
    self->configured = false;
    self->last_number = -1;
    try {
        self->configured = self->stream->Configure(layout, self->rate);
    } catch (const std::bad_alloc&) {
    }
    if (!self->configured) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr),
                          ("quorvel cannot render frames of %d x %d", layout.width, layout.height));
    }
    return self->configured;
}

GstFlowReturn TransformFrameIp(GstVideoFilter* filter, GstVideoFrame* frame)
{
    Quorvel* self = reinterpret_cast<Quorvel*>(filter);
    if (!self->configured) return GST_FLOW_NOT_NEGOTIATED;
    GstBaseTransform* trans = GST_BASE_TRANSFORM(filter);
    const GstClockTime pts = GST_BUFFER_PTS(frame->buffer);
    GstClockTime stream_time = GST_CLOCK_TIME_NONE;
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
        stream_time = gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, pts);
    }
    // The controller's values at this frame, then the controls as they stand.
    if (GST_CLOCK_TIME_IS_VALID(stream_time)) {
        gst_object_sync_values(GST_OBJECT(filter), stream_time);
    }
    Controls controls;
    GST_OBJECT_LOCK(self);
    std::memcpy(&controls, self->controls, sizeof(controls));
    GST_OBJECT_UNLOCK(self);

    // A frame's number is its place on the stream's clock, its span
    // starting there (rounded, as timestamps on the rate are); a buffer
    // without a time comes after the one before.
    int64_t number = self->last_number + 1;
    if (GST_CLOCK_TIME_IS_VALID(stream_time)) {
        number = static_cast<int64_t>(gst_util_uint64_scale_round(
            stream_time, static_cast<guint64>(self->rate.num),
            static_cast<guint64>(self->rate.den) * GST_SECOND));
    }
    self->last_number = number;
    quorvel_gst::Plane plane;
    plane.data = static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0));
    plane.stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
    self->stream->Render(number, controls, plane);
    return GST_FLOW_OK;
}

// A flush (a flushing seek) or a new segment: the frames that come next do
// not follow the ones held, so the history starts again with them.
gboolean SinkEvent(GstBaseTransform* trans, GstEvent* event)
{
    Quorvel* self = reinterpret_cast<Quorvel*>(trans);
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP || GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
        self->stream->Reset();
        self->last_number = -1;
    }
    return GST_BASE_TRANSFORM_CLASS(ParentClass())->sink_event(trans, event);
}

gboolean Stop(GstBaseTransform* trans)
{
    reinterpret_cast<Quorvel*>(trans)->stream->Reset();
    return TRUE;
}

GstElementClass* parent_class = nullptr;

GstElementClass* ParentClass()
{
    return parent_class;
}

GParamFlags Flags()
{
    return static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                    GST_PARAM_CONTROLLABLE);
}

void ClassInit(gpointer klass, gpointer)
{
    parent_class = static_cast<GstElementClass*>(g_type_class_peek_parent(klass));
    QuorvelClass* q = static_cast<QuorvelClass*>(klass);
    quorvel_embed::ReadDefinitions(q->defaults);

    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = &SetProperty;
    object_class->get_property = &GetProperty;
    object_class->finalize = &Finalize;
    for (guint id = PARAM_FRAME_DELAY; id < PARAM_COUNT; ++id) {
        const PF_ParamDef& def = q->defaults[id];
        const PropertyText& text = kProperties[id];
        GParamSpec* spec = nullptr;
        switch (def.param_type) {
            case PF_Param_SLIDER:
                spec = g_param_spec_int(text.name, def.name, text.blurb, def.u.sd.valid_min,
                                        def.u.sd.valid_max, def.u.sd.dephault, Flags());
                break;
            case PF_Param_POPUP:
                spec = g_param_spec_enum(text.name, def.name, text.blurb, BlendType(),
                                         def.u.pd.dephault, Flags());
                break;
            default:
                spec = g_param_spec_double(text.name, def.name, text.blurb, def.u.fs_d.valid_min,
                                           def.u.fs_d.valid_max, def.u.fs_d.dephault, Flags());
                break;
        }
        g_object_class_install_property(object_class, id, spec);
    }
    g_object_class_install_property(
        object_class, kSeedProperty,
        g_param_spec_uint("seed", "Seed",
                          "The jitter's pattern: frames render as quorvel render --seed with the "
                          "same number renders them",
                          0, G_MAXUINT32, 0, Flags()));

    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(
        element_class, "MK Quorvel", "Filter/Effect/Video",
        "Analogue-video glitch: interlaces each frame with an earlier one, darkens scanlines, "
        "shifts red and blue apart, pixelates and jitters rows",
        "Mirelkin <quorvel@mirelkin.example>");
    // 8-bit in any of the four-channel orders, and 16-bit; the rest
    // through videoconvert.
    GstCaps* caps = gst_caps_from_string(
        GST_VIDEO_CAPS_MAKE("{ RGBA, BGRA, ARGB, ABGR, RGBx, BGRx, xRGB, xBGR, RGBA64_LE }"));
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
    trans_class->sink_event = &SinkEvent;
    trans_class->stop = &Stop;
    GstVideoFilterClass* filter_class = GST_VIDEO_FILTER_CLASS(klass);
    filter_class->set_info = &SetInfo;
    filter_class->transform_frame_ip = &TransformFrameIp;
}

void InstanceInit(GTypeInstance* instance, gpointer klass)
{
    Quorvel* self = reinterpret_cast<Quorvel*>(instance);
    self->controls = new Controls;
    std::memcpy(self->controls->controls, static_cast<QuorvelClass*>(klass)->defaults,
                sizeof(self->controls->controls));
    self->stream = new Stream;
    self->rate = quorvel_embed::Rate{24, 1};
    self->configured = false;
    self->last_number = -1;
}

GType QuorvelType()
{
    static gsize type = 0;
    if (g_once_init_enter(&type)) {
        const GType t = g_type_register_static_simple(
            GST_TYPE_VIDEO_FILTER, "GstQuorvel", sizeof(QuorvelClass), &ClassInit,
            sizeof(Quorvel), &InstanceInit, static_cast<GTypeFlags>(0));
        g_once_init_leave(&type, t);
    }
    return static_cast<GType>(type);
}

gboolean PluginInit(GstPlugin* plugin)
{
    return gst_element_register(plugin, "quorvel", GST_RANK_NONE, QuorvelType());
}

}  // namespace

// The licence is not settled yet, which GStreamer spells "unknown".
// GST_PLUGIN_DEFINE names the source package through PACKAGE.
#define PACKAGE "quorvel"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quorvel,
                  "MK Quorvel, the analogue-video glitch effect", PluginInit,
                  QUORVEL_VERSION_STRING, "unknown", "MK Quorvel", "https://mirelkin.example/quorvel")
