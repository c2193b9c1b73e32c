// One USB and one remote attendance played through both editions' windows, as the whole-attendance
// test drives them, with a picture of each step: both displays side by side (the technician's on
// the left, the customer's on the right) as <nn>-<step>.png in the pictures folder.
#pragma once

#include <filesystem>

namespace kivo::e2e {

class Stage;

// Plays both attendances on the stage; an exception names the step that failed. The pictures of
// the steps played so far are saved either way.
void play_attendances(Stage& stage, const std::filesystem::path& pictures);

}  // namespace kivo::e2e
