#!/usr/bin/env bash
# quorvel render against FFmpeg's own command line doing the same codec work.
#
# For each path the reference is FFmpeg decoding the input alone (to -f null)
# plus FFmpeg encoding, alone, the very frames quorvel produced (taken from a
# lossless render and fed as raw frames), with the codec and settings quorvel
# uses. quorvel and the two reference commands run alternately, RUNS times
# each, so a load that comes and goes on a shared machine touches both sides;
# each line gives the median ratio quorvel / (decode + encode) and its range
# over the runs.
#
#   bench/render_vs_ffmpeg.sh [QUORVEL] [SIZE] [FRAMES] [RUNS] [PATHS...]
#   bench/render_vs_ffmpeg.sh build/bin/quorvel 1920x1080 120 3      # the figures in docs/performance.md
#   bench/render_vs_ffmpeg.sh build/bin/quorvel 1280x720 48 3 prores # one path, quicker
#
# PATHS (default all): h264 prores ffv1 raw deep16 deep32. The clips and
# frames go to a scratch folder (about 1.5 GB at 1080p, 120 frames), removed
# at the end.
set -euo pipefail

QUORVEL=${1:-build/bin/quorvel}
SIZE=${2:-1920x1080}
FRAMES=${3:-120}
RUNS=${4:-3}
shift $(($# < 4 ? $# : 4))
PATHS=("$@")
[ ${#PATHS[@]} -eq 0 ] && PATHS=(h264 prores ffv1 raw deep16 deep32)

QUORVEL=$(realpath "$QUORVEL")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

LOOK=(--blend screen --rgb-shift 5 --pixel-size 4 --vertical-jitter 6)
FF=(ffmpeg -nostdin -hide_banner -loglevel error -y)

# ---- Clips ----
SOURCE=(-f lavfi -i "testsrc2=size=$SIZE:rate=24" -frames:v "$FRAMES")
"${FF[@]}" "${SOURCE[@]}" -c:v libx264 -crf 18 -preset medium -pix_fmt yuv420p in.mp4
"${FF[@]}" "${SOURCE[@]}" -c:v ffv1 -level 3 -slicecrc 1 -pix_fmt bgra in.mkv
mkdir png16
"${FF[@]}" "${SOURCE[@]}" -pix_fmt rgba64be png16/f.%04d.png

seconds() {  # runs a command, prints its wall time
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

# The frames quorvel makes, as raw pixels for FFmpeg's encoder.
reference_frames() {  # input depth-option pix_fmt -> frames.raw
    "$QUORVEL" render "$1" look.mkv "${LOOK[@]}" $2 --quiet --overwrite
    "${FF[@]}" -i look.mkv -f rawvideo -pix_fmt "$3" frames.raw
    rm -f look.mkv
}

report() {  # name, then "q d e" triples on stdin
    python3 -c '
import sys, statistics
name = sys.argv[1]
rows = [tuple(map(float, l.split())) for l in sys.stdin if l.strip()]
ratios = [q / (d + e) for q, d, e in rows]
q = statistics.median(r[0] for r in rows)
d = statistics.median(r[1] for r in rows)
e = statistics.median(r[2] for r in rows)
print(f"{name:<28} quorvel {q:7.2f} s  decode {d:6.2f} s + encode {e:6.2f} s  "
      f"ratio {statistics.median(ratios):.3f} ({min(ratios):.3f} to {max(ratios):.3f}, {len(rows)} runs)")
' "$1"
}

run_path() {  # name input output depth-option raw-pix-fmt encoder-args...
    local name=$1 input=$2 output=$3 depth=$4 pix=$5
    shift 5
    local encode=("$@")
    local decode=("${FF[@]}" -i "$input" -f null -)
    if [[ $input == *%* ]]; then
        decode=("${FF[@]}" -framerate 24 -i "$input" -f null -)
    fi
    if [ ${#encode[@]} -gt 0 ]; then reference_frames "$input" "$depth" "$pix"; fi
    for ((i = 0; i < RUNS; ++i)); do
        rm -rf out && mkdir out
        local q d e=0
        q=$(seconds "$QUORVEL" render "$input" "out/$output" "${LOOK[@]}" $depth --quiet)
        d=$(seconds "${decode[@]}")
        if [ ${#encode[@]} -gt 0 ]; then
            e=$(seconds "${FF[@]}" -f rawvideo -pix_fmt "$pix" -s "$SIZE" -framerate 24 \
                -i frames.raw "${encode[@]}")
        fi
        echo "$q $d $e"
    done | report "$name"
    rm -rf out frames.raw
}

PRORES=(-c:v prores_ks -profile:v 4444 -vendor apl0 -pix_fmt yuva444p10le
        -color_primaries bt709 -color_trc bt709 -colorspace bt709 out/ref.mov)
echo "quorvel render ${LOOK[*]}, $SIZE, $FRAMES frames at 24 fps, $(nproc) cores"
for path in "${PATHS[@]}"; do
    case $path in
        h264) run_path "H.264 -> H.264 .mp4" in.mp4 out.mp4 "" bgra \
                  -c:v libx264 -crf 18 -preset medium -pix_fmt yuv420p \
                  -color_primaries bt709 -color_trc bt709 -colorspace bt709 out/ref.mp4 ;;
        prores) run_path "H.264 -> ProRes 4444 .mov" in.mp4 out.mov "" bgra "${PRORES[@]}" ;;
        ffv1) run_path "FFV1 -> FFV1 .mkv" in.mkv out.mkv "" bgra \
                  -c:v ffv1 -level 3 -slicecrc 1 out/ref.mkv ;;
        raw) run_path "FFV1 -> .raw frames" in.mkv "out.%04d.raw" "" bgra ;;
        deep16) run_path "PNG 16 -> ProRes, --depth 16" png16/f.%04d.png out.mov "--depth 16" \
                    rgba64le "${PRORES[@]}" ;;
        deep32) run_path "PNG 16 -> ProRes, --depth 32" png16/f.%04d.png out.mov "--depth 32" \
                    rgba64le "${PRORES[@]}" ;;
        *) echo "unknown path $path" >&2; exit 2 ;;
    esac
done
