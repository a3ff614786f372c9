// The command channel: every conversation with a TSM server apart from the console stream goes
// through these calls. Result codes in result_codes.h.
#pragma once
#include "core/channel/batch_command.h"
#include "core/channel/channel_slots.h"
#include "core/channel/client_invocation.h"
#include "core/channel/file_job.h"
#include "core/channel/result_codes.h"
#include "core/channel/submit_job.h"
