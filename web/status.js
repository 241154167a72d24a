// The status line: one line at a time over the foot of the window, which fades after a few
// seconds and leaves the screen by itself well within ten, so that it never hides the rows
// under it for long; ✕ (or Escape while it has the focus) dismisses it at once. Every line
// said is kept, newest last, for the Steps list.
const SHOWN_MS = 4000; // read in full
const FADE_MS = 1500; // then fading out, still there for a second look
const KEPT = 200;

export class StatusLine {
  constructor(bar, { said = () => {} } = {}) {
    this.bar = bar;
    this.text = bar.querySelector('#status');
    this.close = bar.querySelector('#status-close');
    this.lines = [];
    this.said = said;
    this.timers = [];
    this.close.addEventListener('click', () => this.hide());
    bar.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') this.hide();
    });
  }

  state() {
    return this.bar.dataset.state;
  }

  say(text) {
    this.text.textContent = text;
    if (text) {
      this.lines.push({ text, at: new Date() });
      if (this.lines.length > KEPT) this.lines.splice(0, this.lines.length - KEPT);
      this.text.title = text;
    }
    this.bar.dataset.state = 'shown';
    this.schedule();
    this.said(text);
  }

  schedule() {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers = [];
    if (!this.text.textContent) {
      this.bar.dataset.state = 'gone';
      return;
    }
    this.timers.push(setTimeout(() => { this.bar.dataset.state = 'fading'; }, SHOWN_MS));
    this.timers.push(setTimeout(() => this.hide(), SHOWN_MS + FADE_MS));
  }

  // Off the screen; the text stays in the element (and in the Steps list) until the next line.
  hide() {
    const focused = this.bar.contains(document.activeElement);
    for (const timer of this.timers) clearTimeout(timer);
    this.timers = [];
    this.bar.dataset.state = 'gone';
    if (focused) document.activeElement.blur();
  }

  // The lines said, newest first.
  recent(limit = KEPT) {
    return this.lines.slice(-limit).reverse();
  }
}
