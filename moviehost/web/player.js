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

  // The player repaints the whole stage at every frame of the movie, changed
  // or not, which costs a still movie about a tenth of a core. The drawing
  // calls on a canvas in the page (the stage) are therefore collected and
  // run at the end of the task that made them, unless they are exactly the
  // calls of the frame before (same methods, same arguments, same objects)
  // and nothing else was drawn or resized since: then the stage already
  // shows that frame. Calls on canvases outside the page (the player's
  // bitmaps, filters, cached drawings) run at once and make the next stage
  // frame run (reads there change nothing). Any call that reads the stage,
  // or returns something, runs the collected calls first.
  const frames = { run: 0, skipped: 0 };
  window.project2Frames = frames;
  (() => {
    const proto = CanvasRenderingContext2D.prototype;
    let pending = null;  // [context, method or setter, arguments] of the frame being collected
    let last = null;
    let changed = true;  // something outside the stage's calls changed since the last frame ran
    const same = (a, b) => {
      if (a === b) return true;
      if (a instanceof DOMMatrix && b instanceof DOMMatrix) return a.toString() === b.toString();
      return false;
    };
    const sameFrames = (a, b) => {
      if (!b || a.length !== b.length) return false;
      for (let i = 0; i < a.length; ++i) {
        const [ca, ma, xa] = a[i];
        const [cb, mb, xb] = b[i];
        if (ca !== cb || ma !== mb || xa.length !== xb.length) return false;
        for (let j = 0; j < xa.length; ++j) if (!same(xa[j], xb[j])) return false;
      }
      return true;
    };
    const originals = new Map();
    const flush = () => {
      if (!pending) return;
      const frame = pending;
      pending = null;
      if (!changed && sameFrames(frame, last)) { ++frames.skipped; return; }
      changed = false;
      last = frame;
      ++frames.run;
      for (const [context, name, args] of frame) originals.get(name).apply(context, args);
    };
    const onStage = (context) => context.canvas && context.canvas.isConnected;
    const kCollected = "collected";  // drawing and state: collected on the stage
    const kRead = "read";  // reads and new objects: change nothing, see the stage as drawn
    const kWrite = "write";  // other writes: change what the same calls show
    const wrapMethod = (name, kind) => {
      const original = proto[name];
      if (typeof original !== "function") return;
      originals.set(name, original);
      proto[name] = function (...args) {
        if (kind === kCollected && onStage(this)) {
          if (!pending) { pending = []; queueMicrotask(flush); }
          pending.push([this, name, args.map((a) => (a instanceof DOMMatrix ? DOMMatrix.fromMatrix(a) : a))]);
          return undefined;
        }
        if (onStage(this)) flush();
        if (kind !== kRead) changed = true;
        return original.apply(this, args);
      };
    };
    for (const name of ["save", "restore", "scale", "rotate", "translate", "transform", "setTransform",
                        "resetTransform", "clearRect", "fillRect", "strokeRect", "beginPath", "closePath",
                        "moveTo", "lineTo", "bezierCurveTo", "quadraticCurveTo", "arc", "arcTo", "ellipse",
                        "rect", "fill", "stroke", "clip", "fillText", "strokeText", "drawImage",
                        "setLineDash"]) wrapMethod(name, kCollected);
    for (const name of ["getImageData", "createImageData", "createPattern", "createLinearGradient",
                        "createRadialGradient", "createConicGradient", "isPointInPath", "isPointInStroke",
                        "measureText", "getTransform", "getLineDash"]) wrapMethod(name, kRead);
    for (const name of ["putImageData", "reset"]) wrapMethod(name, kWrite);
    for (const name of ["fillStyle", "strokeStyle", "globalAlpha", "globalCompositeOperation", "filter",
                        "imageSmoothingEnabled", "imageSmoothingQuality", "lineWidth", "lineCap",
                        "lineJoin", "miterLimit", "lineDashOffset", "shadowBlur", "shadowColor",
                        "shadowOffsetX", "shadowOffsetY", "font", "textAlign", "textBaseline",
                        "direction"]) {
      const descriptor = Object.getOwnPropertyDescriptor(proto, name);
      if (!descriptor || !descriptor.set) continue;
      const key = "set " + name;
      originals.set(key, function (value) { descriptor.set.call(this, value); });
      Object.defineProperty(proto, name, {
        configurable: true,
        enumerable: descriptor.enumerable,
        get() { flush(); return descriptor.get.call(this); },
        set(value) {
          if (!onStage(this)) { changed = true; descriptor.set.call(this, value); return; }
          if (!pending) { pending = []; queueMicrotask(flush); }
          pending.push([this, key, [value]]);
        },
      });
    }
    // A pattern's transform, a gradient's stops, a canvas's size or a bitmap
    // change what the same calls draw.
    const touch = (target, name) => {
      const original = target[name];
      if (typeof original !== "function") return;
      target[name] = function (...args) { flush(); changed = true; return original.apply(this, args); };
    };
    touch(CanvasPattern.prototype, "setTransform");
    touch(CanvasGradient.prototype, "addColorStop");
    for (const name of ["width", "height"]) {
      const descriptor = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, name);
      Object.defineProperty(HTMLCanvasElement.prototype, name, {
        configurable: true,
        enumerable: descriptor.enumerable,
        get() { return descriptor.get.call(this); },
        set(value) { flush(); changed = true; descriptor.set.call(this, value); },
      });
    }
  })();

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
