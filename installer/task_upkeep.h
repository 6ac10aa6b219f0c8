// Whether a repair or an upgrade leaves a registered task as it stands.
// An administrator may have disabled a task, and its first start was set
// when it was first registered: registering it again would undo the one
// and push the other back at every repair. A task is therefore re-created
// only when it is missing or its definition differs from the package's in
// anything but its start time and its enabled state.
//
// Task Scheduler hands back a definition in its own form (another
// declaration, its own elements added, settings at their default left
// out), so the definitions are compared element by element, an element
// left out counting as the schema's default.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace qm::installer {

// One element of a task definition: its path from the root ("Task/
// Settings/Enabled", namespace prefixes and attributes left out) and its
// own text, entities decoded and surrounding white space removed.
struct taskElement {
  std::string path;
  std::string text;
};

// The elements in document order; an error for text that is not
// well-formed.
Result<std::vector<taskElement>> readTaskElements(std::string_view xml);

// True when registered (the definition Task Scheduler holds) is the
// package's definition, the triggers' start times and the task's and
// triggers' enabled states aside. Anything unreadable counts as differing.
bool sameTaskButScheduleAndState(std::string_view registered, std::string_view package);

}  // namespace qm::installer
