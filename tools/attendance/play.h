// One USB and one remote attendance played through both editions' windows, as the whole-attendance
// test drives them; the stage saves both displays' pictures of each step.
#pragma once

namespace kivo::e2e {

class Stage;

// Plays both attendances on the stage; an exception names the step that failed.
void play_attendances(Stage& stage);

}  // namespace kivo::e2e
