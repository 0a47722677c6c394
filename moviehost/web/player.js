// The page of the movie control. It plays the movie the host holds in memory
// (project2://player/movie.swf) and passes the movie's FSCommands to the host
// through the "host" message channel; it offers nothing else to the movie.
"use strict";

window.RufflePlayer = window.RufflePlayer || {};
window.RufflePlayer.config = {
  publicPath: "project2://player/ruffle/",
  polyfills: false,
  // The automatic WebGL choice corrupted the player's memory now and then.
  preferredRenderer: "canvas",
  // Without it FSCommands never reach the page.
  allowScriptAccess: true,
  contextMenu: "off",
  autoplay: "on",
  unmuteOverlay: "hidden",
  splashScreen: false,
  warnOnUnsupportedContent: false,
  showSwfDownload: false,
  openUrlMode: "deny",
  // The control's defaults: the whole movie fits the control, centred.
  letterbox: "off",
  scale: "showAll",
  logLevel: "error",
};

(function () {
  const host = (type, a, b) => {
    try {
      window.webkit.messageHandlers.host.postMessage([type, String(a ?? ""), String(b ?? "")]);
    } catch (e) { /* the host is gone */ }
  };

  // Ruffle reports a broken player on the console; the host's watchdog reloads the page.
  const consoleError = console.error.bind(console);
  console.error = (...args) => {
    const text = args.map(String).join(" ");
    if (/panic/i.test(text)) host("panic", text.slice(0, 500));
    consoleError(...args);
  };
  window.addEventListener("error", (e) => host("panic", String(e.message).slice(0, 500)));
  window.addEventListener("unhandledrejection", (e) => host("panic", String(e.reason).slice(0, 500)));

  let player = null;

  // A new player for the movie at `url`; it reports "loaded" with `n`.
  const start = (url, n) => {
    const stage = document.getElementById("stage");
    if (player) { player.remove(); player = null; }
    const ruffle = window.RufflePlayer.newest && window.RufflePlayer.newest();
    if (!ruffle) { host("panic", "player not available"); return; }
    player = ruffle.createPlayer();
    player.ruffle().addFSCommandHandler((command, args) => host("fscommand", command, args));
    player.addEventListener("loadedmetadata", () => host("loaded", n));
    stage.appendChild(player);
    const current = player;
    player.ruffle().load({ url })
      .then(() => { current.ruffle().traceObserver = (message) => host("trace", message); })
      .catch((e) => host("panic", String(e)));
  };

  // Called by the host: loads the movie it holds, generation `n` ("first":
  // whatever it holds when the player asks, or the first it will hold).
  window.project2Load = (n) => start("project2://player/movie.swf?n=" + n, n);
  window.project2Clear = () => { if (player) { player.remove(); player = null; } };
  window.project2Play = () => { if (player) player.ruffle().resume(); };
  window.project2Stop = () => { if (player) player.ruffle().suspend(); };

  // The player script is asked for at once, not after the page has been
  // parsed. Once it is there the host starts the first player (a call from
  // the host lets the player's sound start at once): it fetches and compiles
  // the player's wasm while the host may still be reading the movie, and the
  // host answers its request for the movie when it holds one.
  const s = document.createElement("script");
  s.src = "project2://player/ruffle/ruffle.js";
  s.onload = () => {
    if (document.getElementById("stage")) host("ready");
    else document.addEventListener("DOMContentLoaded", () => host("ready"));
  };
  s.onerror = () => host("panic", "player script failed to load");
  document.head.appendChild(s);
})();
