#pragma once
// Runs a test's body once on each lane path the processor has (see
// LanePath), with the path selected and named in any failure, and puts the
// path back afterwards, also when the body stops at a failed assertion.
#include <gtest/gtest.h>

#include <initializer_list>

#include "synth/layer/lanes.h"

template <class Body>
void forEachLanePath(Body body) {
    const LanePath before = selectedLanePath();
    for (LanePath path : {LanePath::Portable, LanePath::Avx2}) {
        if (!selectLanePath(path)) continue;  // not on this processor
        SCOPED_TRACE(path == LanePath::Portable ? "portable" : "avx2");
        body();
    }
    selectLanePath(before);
}
