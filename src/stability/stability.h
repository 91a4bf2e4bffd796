// Stability model: the kernel, scoring against shuffled baselines, and the
// random stream with its shuffle schemes.
#ifndef PERTURBIX_STABILITY_STABILITY_H
#define PERTURBIX_STABILITY_STABILITY_H

#include "perturbix.h"
#include "stability/random_stream.h"
#include "stability/shuffle.h"

#endif  // PERTURBIX_STABILITY_STABILITY_H
