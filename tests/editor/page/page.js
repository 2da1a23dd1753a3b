// The editor tests' page. It answers like a page that works, in ways the
// host can see through the controller:
// - the hello: semitones set to 5 (to -5 should the hello not name "Tonara");
// - "velto.paramChanged" of "tonara.octave": semitones set to -7;
// - its size and one page -> controller -> page round trip (milliseconds),
//   reported as a CC map: the first binding's min and max are the window's
//   inner width and height (0 until the first resize), the second's min the
//   round trip;
// - "velto.paramChanged" of "tonara.on": two requests of 4 MiB for a preset
//   that does not exist, posted at once; once both replies (each naming the
//   4 MiB id again) came back whole, semitones set to 2.
(function () {
  var host = window.veltoHost;
  var width = 0;
  var height = 0;
  var roundTrip = 0;
  var sentAt = 0;
  var bigId = "";
  var bigReplies = 0;

  function postBigRequests() {
    bigId = "a".repeat(4 * 1024 * 1024);
    bigReplies = 0;
    for (var i = 0; i < 2; i += 1) host.postMessage({ type: "velto.loadBankPreset", id: bigId });
  }

  function takeBankState(message) {
    var error = message.error;
    if (!error || error.code !== "bank-missing" || error.requestedId !== bigId || !bigId) return;
    bigReplies += 1;
    if (bigReplies === 2) setSemitones(2);
  }

  function setSemitones(value) {
    host.postMessage({ type: "velto.setParam", path: "tonara.semitones", value: value });
  }

  function report() {
    host.postMessage({
      type: "velto.setCcMap",
      map: {
        version: 1,
        bindings: [
          { path: "tonara.semitones", cc: 1, min: width, max: height },
          { path: "tonara.semitones", cc: 2, min: roundTrip, max: 0 },
        ],
      },
    });
  }

  host.onMessage(function (message) {
    if (message.type === "velto.hello") {
      setSemitones(message.plugin && message.plugin.name === "Tonara" ? 5 : -5);
      sentAt = performance.now();
      host.postMessage({ type: "velto.getState" });
    } else if (message.type === "velto.state" && sentAt > 0) {
      roundTrip = performance.now() - sentAt;
      sentAt = 0;
      report();
    } else if (message.type === "velto.paramChanged" && message.path === "tonara.octave") {
      setSemitones(-7);
    } else if (message.type === "velto.paramChanged" && message.path === "tonara.on") {
      postBigRequests();
    } else if (message.type === "velto.bankState") {
      takeBankState(message);
    }
  });

  window.addEventListener("resize", function () {
    width = window.innerWidth;
    height = window.innerHeight;
    report();
  });

  host.postMessage({ type: "velto.ready" });
})();
