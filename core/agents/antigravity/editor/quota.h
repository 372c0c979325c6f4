#pragma once

#include <vector>

#include "base/json/value.h"
#include "base/time.h"
#include "core/records/usage.h"

/// How much of its limits the editor's account has used. Entries that make no sense are left out
/// one by one.
namespace pelko::antigravity {

/// From the quota summary: a record for each group of models.
std::vector<AgentUsage> read_quota_summary(const json::Value& answer, Timestamp now);

/// From the model configuration. Models that share their quota are reported as one.
std::vector<AgentUsage> read_model_quotas(const json::Value& answer, Timestamp now);

AgentUsage unavailable_quota();

}  // namespace pelko::antigravity
