/*
 * Matches a URI by exact, case-sensitive comparison once the prefix is cut and everything from the
 * first '?' or '#' split off; what no branch accepts stays refused.
 */
#include "platform/player_scheme.h"

namespace platform {

TPlayerRequest ResolvePlayerRequest(std::string_view uri, const std::set<std::string>& player_files) {
  constexpr std::string_view kPrefix = "project2://player/";
  TPlayerRequest request;
  if (uri.substr(0, kPrefix.size()) != kPrefix) return request;
  std::string_view rest = uri.substr(kPrefix.size());
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  // Even a bare trailing '?' or '#' makes the sizes differ, so "player.js?" is refused.
  bool has_query = path.size() != rest.size();
  if (path == "movie.swf") {
    request.resource = TPlayerResource::kMovie;
    // "movie.swf?n=2" is still the movie, with first left false.
    request.first = rest.substr(path.size()) == "?n=first";
  } else if (has_query) {
    // Only the movie is asked for with a query (its generation).
  } else if (path == "player.html") {
    request.resource = TPlayerResource::kPage;
  } else if (path == "player.js") {
    request.resource = TPlayerResource::kPageScript;
  } else if (path.substr(0, 7) == "ruffle/") {
    std::string name(path.substr(7));
    // The name is looked up whole and undecoded: "ruffle/../player.js" searches the set for
    // "../player.js".
    if (player_files.count(name) != 0) {
      request.resource = TPlayerResource::kPlayerFile;
      request.file = name;
    }
  }
  return request;
}

}  // namespace platform
