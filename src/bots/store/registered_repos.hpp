#pragma once
// Moved to the bot model, so the trigger checks below the store reach it too;
// kept for code written against the old place.

#include "bots/model/registered_repos.hpp"
