// The customer's privacy cover as the session's life sees it: whether it is up, and taking it
// down. No cover is raised yet, so it is never up.
#pragma once

namespace kivo::remote {

bool cover_active();
void hide_privacy_cover();

}  // namespace kivo::remote
