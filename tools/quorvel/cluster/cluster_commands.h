// Rendering on a cluster: `quorvel slurm` writes (and submits) a Slurm job
// array whose tasks each render one range of frames, and a last job,
// `quorvel join`, that checks every range and assembles the output. Every
// role takes the job's own command line, INPUT OUTPUT [render options]
// --chunk N [slurm options], and refuses a chunk folder that holds another
// job (job_record.h).
//
// The work is shared through files only. A video output's tasks write one
// chunk file each into a hidden folder beside the output; an image-sequence
// output's tasks write their frames straight into the sequence. Each task
// leaves a marker in that folder with the stamps of the files it wrote, and
// a chunk counts as done exactly while they are unchanged (chunk_folder.h):
// renders write under temporary names and rename only finished files, so a
// task that fails, is killed or loses its node leaves nothing that looks
// done, and submitting the job again runs the chunks that are not.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// quorvel slurm INPUT OUTPUT [render options] --chunk N [--submit | --task I] ...,
// and quorvel slurm --status OUTPUT
int RunSlurm(const std::vector<std::string>& args);
// quorvel join INPUT OUTPUT [render options] --chunk N ...
int RunJoin(const std::vector<std::string>& args);
// Both commands' options, for the usage text.
void PrintClusterOptions(FILE* to);
