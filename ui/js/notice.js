// One line at the foot of the page for things the user should know about but
// that need no answer: a message that was dropped, a refused edit.

let timer = 0;

export function showNotice(text, timeoutMs = 6000) {
  const el = document.getElementById('notice');
  if (!el) return;
  el.textContent = text;
  el.hidden = false;
  clearTimeout(timer);
  timer = setTimeout(() => { el.hidden = true; }, timeoutMs);
}
