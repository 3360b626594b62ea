// A cluster job planned from its command line: the clip and its frames cut
// into chunks, the output, how far the effect reaches for its frames, and
// the record that identifies the job. quorvel slurm, each task and the join
// plan the job alike, so what they compare is like with like.
#pragma once

#include <string>

#include "offline/host.h"
#include "tools/quorvel/cluster/cluster_job.h"
#include "tools/quorvel/cluster/job_args.h"
#include "tools/quorvel/cluster/job_record.h"
#include "tools/quorvel/footage/rate.h"
#include "tools/quorvel/read/frame_reader.h"

namespace quorvel {

struct JobPlan {
    ClipInfo clip;
    Job job;
    Rate rate;
    ohost::Depth depth = ohost::Depth::k8;
    A_long back = 0, ahead = 0;  // source frames a render reaches, before and after a frame
    JobRecord record;            // the job this command line describes
};

// Opens the input and the module and plans the job; false with a one-line
// reason.
bool PlanJob(const JobArgs& args, JobPlan* plan, std::string* error);

// The job's identity as the chunk folder records it, compared with what
// this command line describes: "" when they are one job, otherwise the
// line that says what differs. A folder without a record (another
// quorvel's, or none at all) is said as such. On success `job` is the
// plan's job with the record's id, whose markers alone count, and `record`
// the folder's record.
std::string CheckIdentity(const JobPlan& plan, Job* job = nullptr, JobRecord* record = nullptr);

}  // namespace quorvel
