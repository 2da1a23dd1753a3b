// The editor tests' page. It answers like a page that works, in ways the
// host can see through the controller:
// - the hello: semitones set to 5 (to -5 should the hello not name "Tonara");
// - "velto.paramChanged" of "tonara.octave": semitones set to -7;
// - its size and one page -> controller -> page round trip (milliseconds),
//   reported as a CC map: the first binding's min and max are the window's
//   inner width and height (0 until the first resize), the second's min the
//   round trip.
(function () {
  var host = window.veltoHost;
  var width = 0;
  var height = 0;
  var roundTrip = 0;
  var sentAt = 0;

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
    }
  });

  window.addEventListener("resize", function () {
    width = window.innerWidth;
    height = window.innerHeight;
    report();
  });

  host.postMessage({ type: "velto.ready" });
})();
