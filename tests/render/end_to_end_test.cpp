// Whole frames through both protocols at all three depths, with padded rows:
// the output is the pass sequence applied to the two snapped source frames,
// and the two protocols give the same bytes. Sources that do not cover the
// output read as transparent black outside themselves.
#include "tests/render/render_support.h"

namespace {

using namespace render_support;

constexpr A_long kWidth = 13, kHeight = 11, kPadding = 12;

class EndToEnd : public RenderTest {};

TEST_F(EndToEnd, BothProtocolsGiveThePassSequenceOfTheSnappedFrames)
{
    for (Depth depth : kDepths) {
        SCOPED_TRACE(DepthName(depth));
        auto clip = Clip(depth, kWidth, kHeight, kPadding + 4, 8);
        host.SetInput(clip);
        const Controls c = Busy();
        Apply(c);
        // Time 300, FPS 12, Frame Delay 3: frames 400 and 200.
        auto expected = Output(depth, kWidth, kHeight, kPadding);
        ReferencePasses(depth, *clip->Frame(4), *clip->Frame(2), expected.get(), c, Seed(300));

        auto classic = Output(depth, kWidth, kHeight, kPadding);
        ASSERT_EQ(host.RenderClassic(300, classic.get()), PF_Err_NONE);
        auto smart = Output(depth, kWidth, kHeight, kPadding);
        ASSERT_EQ(host.RenderSmart(300, smart.get()), PF_Err_NONE);
        EXPECT_TRUE(SameBytes(*classic, *expected));
        EXPECT_TRUE(SameBytes(*smart, *classic));
        ExpectBalanced();
    }
}

// Sources smaller than the output, or whose rowbytes cannot hold their
// stated width, are read only within themselves; the rest is transparent
// black. With Normal blending and nothing else, even rows show the current
// frame and odd rows the delayed one wherever they exist.
TEST_F(EndToEnd, SourcesThatDoNotCoverTheOutput)
{
    struct Shape {
        const char* what;
        A_long width, height, stated_width;
    };
    const Shape shapes[] = {
        {"smaller", 9, 7, 9},
        {"narrower rows than stated", 5, kHeight, kWidth},
        {"taller, narrower rows than stated", 4, kHeight + 3, kWidth + 6},
    };
    for (const Shape& shape : shapes) {
        for (Depth depth : kDepths) {
            for (bool smart : {false, true}) {
                SCOPED_TRACE(std::string(shape.what) + " " + DepthName(depth) +
                             (smart ? " smart" : " classic"));
                auto clip = std::make_shared<ohost::FrameList>();
                for (int i = 0; i < 4; ++i) {
                    auto frame = std::make_shared<World>(depth, shape.width, shape.height, 0);
                    FillPicture(*frame, i);
                    frame->get()->width = shape.stated_width;
                    clip->Add(frame);
                }
                host.SetInput(clip);
                Controls c;
                c.frame_delay = 1;
                Apply(c);

                auto out = Output(depth, kWidth, kHeight, kPadding);
                auto expected = Clone(*out);
                const A_long p = ohost::PixelBytes(depth);
                for (A_long y = 0; y < kHeight; ++y) {
                    const World& source = *clip->Frame(y % 2 == 0 ? 3 : 2);
                    std::memset(expected->row(y), 0, size_t(kWidth * p));
                    if (y < shape.height) {
                        std::memcpy(expected->row(y), source.row(y), size_t(shape.width * p));
                    }
                }
                ASSERT_EQ(Render(smart, 300, out.get()), PF_Err_NONE);
                EXPECT_TRUE(SameBytes(*out, *expected));
                ExpectBalanced();
            }
        }
    }
}

// The plain copy of Frame Delay 0 is the host's whole-world copy; this host
// refuses a source of another size, and the effect hands its error on.
TEST_F(EndToEnd, PlainCopyOfASmallerSourceFailsWithTheHostsError)
{
    auto clip = Clip(Depth::k8, 9, 7, 0, 2);
    host.SetInput(clip);
    Controls c;
    c.frame_delay = 0;
    Apply(c);
    for (bool smart : {false, true}) {
        auto out = Output(Depth::k8, kWidth, kHeight, kPadding);
        auto untouched = Clone(*out);
        EXPECT_EQ(Render(smart, 100, out.get()), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_TRUE(SameBytes(*out, *untouched));
        ExpectBalanced();
    }
}

}  // namespace
