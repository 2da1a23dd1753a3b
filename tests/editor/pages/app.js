// The test's page: answers the trials the test asks for (as "try" messages)
// and reports what happened, so the test sees the page's side over the
// helper's socket. A module with a relative import: modules must load.
import { notices, post, trials } from "./trials.js";

window.veltoHost.onMessage((message) => {
  if (message.type === "probe") {
    post({ type: "echo", message: message });
  } else if (message.type === "velto.error") {
    notices.push(message);
  } else if (message.type === "try" && trials[message.trial]) {
    trials[message.trial](message);
  }
});

document.addEventListener("keydown", (event) => post({ type: "key", key: event.key }));
window.addEventListener("resize", () =>
  post({ type: "size", width: window.innerWidth, height: window.innerHeight }));

post({ type: "velto.ready", width: window.innerWidth, height: window.innerHeight });
