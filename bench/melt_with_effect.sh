#!/usr/bin/env bash
# What the MLT filter costs in melt: melt rendering a 25 fps H.264 clip with
# the effect attached, against melt rendering it without, both writing raw
# RGBA to /dev/null so that no encoder's time hides the difference. Three
# clips: one keyframe, a keyframe every 50 frames, and every frame a
# keyframe. The runs alternate, RUNS times each; each line gives the median
# seconds with and without, and their ratio.
#
#   bench/melt_with_effect.sh [MODULE] [SIZE] [FRAMES] [RUNS] [REAL_TIME]
#   bench/melt_with_effect.sh build/mlt-7/libmltquorvel.so 1280x720 250 3 1   # docs/performance.md
#
# MODULE is the built libmltquorvel.so; melt loads it from a folder of
# links to MLT's own modules beside it, as the tests do. REAL_TIME is
# melt's real_time (1: frames in order; -2: two workers).
set -euo pipefail

MODULE=$(realpath "${1:-build/mlt-7/libmltquorvel.so}")
SIZE=${2:-1280x720}
FRAMES=${3:-250}
RUNS=${4:-3}
REAL_TIME=${5:-1}
YAML=$(realpath "$(dirname "$0")/../mlt/filter_quorvel.yml")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-melt-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

MODULES=$(pkg-config --variable=moduledir mlt-framework-7)
DATA=$(pkg-config --variable=mltdatadir mlt-framework-7)
mkdir -p modules data/quorvel
for f in "$MODULES"/*; do [ "$(basename "$f")" = libmltquorvel.so ] || ln -s "$f" modules/; done
ln -s "$MODULE" modules/libmltquorvel.so
for f in "$DATA"/*; do [ "$(basename "$f")" = quorvel ] || ln -s "$f" data/; done
ln -s "$YAML" data/quorvel/filter_quorvel.yml

FF=(ffmpeg -nostdin -hide_banner -loglevel error -y)
SOURCE=(-f lavfi -i "testsrc2=size=$SIZE:rate=25" -frames:v "$FRAMES")
"${FF[@]}" "${SOURCE[@]}" -c:v libx264 -crf 18 -g "$FRAMES" -pix_fmt yuv420p one-keyframe.mp4
"${FF[@]}" "${SOURCE[@]}" -c:v libx264 -crf 18 -g 50 -pix_fmt yuv420p gop-50.mp4
"${FF[@]}" "${SOURCE[@]}" -c:v libx264 -crf 18 -g 1 -pix_fmt yuv420p all-intra.mp4

seconds() {  # runs melt with its arguments, prints its wall time
    local start end
    start=$(date +%s.%N)
    env -u DISPLAY MLT_REPOSITORY="$WORK/modules" MLT_DATA="$WORK/data" \
        melt -silent -quiet "$@" -consumer avformat:/dev/null f=rawvideo vcodec=rawvideo \
        pix_fmt=rgba an=1 real_time="$REAL_TIME" > /dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

for clip in one-keyframe gop-50 all-intra; do
    with=() without=()
    for _ in $(seq "$RUNS"); do
        without+=("$(seconds "$clip.mp4")")
        with+=("$(seconds "$clip.mp4" -attach-clip quorvel)")
    done
    python3 -c '
import statistics, sys
name, runs = sys.argv[1], int(sys.argv[2])
values = [float(v) for v in sys.argv[3:]]
without, with_ = values[:runs], values[runs:]
a, b = statistics.median(with_), statistics.median(without)
print(f"{name:13s} with {a:6.2f} s  without {b:6.2f} s  ratio {a / b:5.2f}")
' "$clip" "$RUNS" "${without[@]}" "${with[@]}"
done
