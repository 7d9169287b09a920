#pragma once
// The LV2 state: a session keeps the path of the song playing and a copy of
// it (plugin/plugin_song.h), and plays the copy when the file is gone.
#include <lv2/state/state.h>

namespace lv2plugin {

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
                      const LV2_Feature* const* features);
LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                         uint32_t flags, const LV2_Feature* const* features);

}  // namespace lv2plugin
