// What the movie control's "project2:" scheme serves: a fixed list and nothing
// else. The page (player.html), its script (player.js), the player's own files
// (ruffle/NAME for the names found in the player folder when the control was
// made) and the movie held in memory (movie.swf, any query). Any other host,
// path, folder, traversal or listing is refused.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace platform {

enum class TPlayerResource { kRefused, kPage, kPageScript, kPlayerFile, kMovie };

struct TPlayerRequest {
  TPlayerResource resource = TPlayerResource::kRefused;
  std::string file;  // for kPlayerFile: the listed name
  // For kMovie: the page's first player asks (query "n=first"), possibly
  // before the control holds a movie; the answer may wait until it does.
  bool first = false;
};

// Classifies the request for `uri` (the full URI as the view asks for it).
TPlayerRequest ResolvePlayerRequest(std::string_view uri, const std::set<std::string>& player_files);

}  // namespace platform
