#pragma once
// Three example projects with ideas, for demonstrations. Built once, on first use.

#include "LindricCore/Records.h"

#include <vector>

namespace lindric {

struct Samples {
    static const Project &mealPlanner();
    static const Project &tripVideo();
    static const Project &deskOrganizer();
    // The three, in that order.
    static const std::vector<Project> &projects();
};

} // namespace lindric
