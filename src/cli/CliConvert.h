// The "convert" command: the files become rows of a task list, take the profile and the options
// as the chooser, the panels and the effect editor would give them, and convert in one batch
// while this (the main) thread runs the dispatcher's calls.
#pragma once

#include <string>

#include "CliArgs.h"

class TGeneral;
class TProfile;

// The profile named by `name`: the first whose FullName, English title or Name is `name` in
// catalogue order; else "category/profile" (category Name, ViewName or English title, then the
// profile as before); else the first whose extension is `name` (any case). Null when none matches.
const TProfile* FindProfile(const TGeneral& catalogue, const std::string& name);

// Exit status: 0 when every file converted, 1 when one did not, 130 after an interrupt.
int RunConvert(const std::string& appDir, const std::string& logLevel, const TConvertArgs& args);
