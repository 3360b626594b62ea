// Rendering on a cluster: `quorvel slurm` writes (and submits) a Slurm job
// array whose tasks each render one range of frames with `quorvel render
// --frames`, and a last job, `quorvel join`, that checks every range is there
// and assembles video outputs from their chunks without re-encoding.
//
// The work is shared through files only. A video output's tasks write one
// chunk file each into a hidden folder beside the output; an image-sequence
// output's tasks write their frames straight into the sequence and leave a
// marker file in that folder when their range is complete. A chunk counts as
// done exactly when its file (or marker) is there: the render writes under a
// temporary name and renames only a finished file, so a task that fails or
// loses its node leaves nothing that looks done, and submitting the job again
// runs the ranges that are not.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// quorvel slurm INPUT OUTPUT [render options] --chunk N [--script FILE] [--submit] ...
int RunSlurm(const std::vector<std::string>& args);
// quorvel join OUTPUT --frames A-B --chunk N [--chunks DIR] [--missing] [--overwrite]
int RunJoin(const std::vector<std::string>& args);
// Both commands' options, for the usage text.
void PrintClusterOptions(FILE* to);
