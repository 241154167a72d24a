// The stage view, for the music stand: the shown file (a set, or any file) in gig order, one
// large line a song (slot, name, tempo, style), the current one marked. ArrowRight, PageDown,
// Space and a tap go to the next, ArrowLeft and PageUp back, as a foot pedal sends them; Home
// and End to the first and the last. Above the list, the floppy to dial on the drive emulator
// when the file lies on a stick, or the disk it lies on. Dark whatever the page's colours,
// and the screen kept awake while it is shown (the Wake Lock API, where the browser has it).
import { h, measure } from './view.js';
import { placeText } from './print.js';

const NEXT = new Set(['ArrowRight', 'PageDown', ' ', 'ArrowDown']);
const BACK = new Set(['ArrowLeft', 'PageUp', 'ArrowUp']);

export class StageView {
  constructor(panel, { model, shown, show }) {
    Object.assign(this, { panel, model, shown, showFile: show });
    this.list = panel.querySelector('#stage');
    this.place = panel.querySelector('#stage-place');
    this.title = panel.querySelector('#stage-title');
    this.choice = panel.querySelector('#stage-file');
    this.awake = panel.querySelector('#stage-awake');
    this.at = new Map(); // the current song of each file, by its id
    this.file = null;
    this.lock = null;
    this.choice.addEventListener('change', () => {
      const file = this.model.byId(Number(this.choice.value));
      if (file) this.showFile(file);
      this.list.focus();
    });
    panel.querySelector('#stage-back').addEventListener('click', () => this.step(-1));
    panel.querySelector('#stage-next').addEventListener('click', () => this.step(1));
    panel.querySelector('#stage-full').addEventListener('click', () => this.fullScreen());
    // A tap (or a click) anywhere on the list is the next song.
    this.list.addEventListener('click', () => this.step(1));
    document.addEventListener('keydown', (event) => this.key(event));
    // Every change of the files (a song moved, renamed, the set grown) is on the stand at once.
    model.subscribe?.(() => this.refresh());
    document.addEventListener('visibilitychange', () => {
      // The browser lets the lock go when the page is hidden: taken again on coming back.
      if (document.visibilityState === 'visible' && this.visible()) this.keepAwake();
    });
  }

  visible() {
    return !this.panel.hidden;
  }

  // Shown: the list made, the screen kept awake, the keys taken from the tabs.
  show() {
    this.render();
    this.panel.scrollIntoView?.({ block: 'start' });
    this.keepAwake();
    this.list.focus({ preventScroll: true });
    this.scrollToCurrent();
  }

  hide() {
    this.release();
  }

  // The files changed: made anew if shown.
  refresh() {
    if (this.visible()) this.render();
  }

  rows() {
    return this.file ? this.model.rows(this.file) : [];
  }

  current() {
    return this.file ? Math.min(this.at.get(this.file.id) ?? 0, Math.max(0, this.rows().length - 1)) : 0;
  }

  render() {
    const file = this.shown();
    const files = this.model.files;
    this.file = file && files.includes(file) ? file : null;
    this.choice.replaceChildren(...(files.length ? files : [null]).map((one) => one
      ? h('option', { value: one.id, selected: one === this.file }, one.label)
      : h('option', { value: '' }, 'No file open')));
    this.choice.disabled = files.length === 0;
    const rows = this.rows();
    const at = this.current();
    this.title.textContent = this.file ? this.file.label : 'No file open';
    this.place.textContent = this.file ? placeText(this.model.where(this.file)) : '';
    this.place.hidden = this.place.textContent === '';
    this.list.replaceChildren(...rows.map(([slot, name, style, tempo, , state], i) => h('li', {
      class: i === at ? 'current' : i < at ? 'played' : null,
      'aria-current': i === at ? 'true' : null,
    },
    h('span', { class: 'stage-n' }, String(i + 1)),
    h('span', { class: 'stage-slot' }, slot),
    h('span', { class: 'stage-name' }, state === 1 ? `${(name ?? '').trimEnd()} (no record)` : (name ?? '').trimEnd()),
    h('span', { class: 'stage-tempo' }, tempo === null ? '' : `${tempo}`, tempo === null ? null : h('small', {}, ' bpm')),
    h('span', { class: 'stage-style' }, style ?? ''))));
    if (rows.length === 0) this.list.append(h('li', { class: 'stage-empty' }, this.file ? 'This file holds no arrangements.' : 'Open a file, or build a set in the Library, to see it here.'));
    this.panel.querySelector('#stage-back').disabled = at <= 0;
    this.panel.querySelector('#stage-next').disabled = at >= rows.length - 1;
    this.list.setAttribute('aria-label', this.file ? `${this.file.label}, song ${at + 1} of ${rows.length}: a tap or the right arrow for the next` : 'No file open');
  }

  // To the song by (1 the next, -1 the one before), or to the first or last: only the two
  // rows whose marks change are touched, so the next song is on the stand within a frame.
  step(by, { to } = {}) {
    const rows = this.rows();
    if (rows.length === 0) return;
    const from = this.current();
    const next = Math.max(0, Math.min(rows.length - 1, to ?? from + by));
    if (next === from) return;
    performance.clearMarks('stage-step');
    performance.mark('stage-step');
    this.at.set(this.file.id, next);
    const items = this.list.children;
    const lower = Math.min(from, next), upper = Math.max(from, next);
    for (let i = lower; i <= upper; ++i) {
      const item = items[i];
      item.className = i === next ? 'current' : i < next ? 'played' : '';
      if (i === next) item.setAttribute('aria-current', 'true');
      else item.removeAttribute('aria-current');
    }
    this.panel.querySelector('#stage-back').disabled = next <= 0;
    this.panel.querySelector('#stage-next').disabled = next >= rows.length - 1;
    this.list.setAttribute('aria-label', `${this.file.label}, song ${next + 1} of ${rows.length}: a tap or the right arrow for the next`);
    this.scrollToCurrent();
    // For the speed tests: the work, and the wait until the next frame.
    measure('stage-step-work', 'stage-step');
    requestAnimationFrame(() => measure('stage-step-frame', 'stage-step'));
  }

  // The current song in the middle of the list, which scrolls in itself: the page stays put.
  scrollToCurrent() {
    const item = this.list.querySelector('li.current');
    if (item) this.list.scrollTop = item.offsetTop - (this.list.clientHeight - item.offsetHeight) / 2;
  }

  key(event) {
    if (!this.visible() || event.ctrlKey || event.metaKey || event.altKey) return;
    const target = event.target;
    if (target.matches?.('input, select, textarea')) return;
    // A focused button takes its own Space and Enter.
    if (target.matches?.('button') && (event.key === ' ' || event.key === 'Enter')) return;
    if (NEXT.has(event.key)) this.step(1);
    else if (BACK.has(event.key)) this.step(-1);
    else if (event.key === 'Home') this.step(0, { to: 0 });
    else if (event.key === 'End') this.step(0, { to: this.rows().length - 1 });
    else return;
    event.preventDefault();
  }

  async keepAwake() {
    if (!navigator.wakeLock?.request) {
      this.awake.textContent = 'This browser cannot keep the screen awake: set the screen to stay on.';
      return;
    }
    if (this.lock && !this.lock.released) return;
    try {
      const lock = await navigator.wakeLock.request('screen');
      if (!this.visible()) {
        lock.release();
        return;
      }
      this.lock = lock;
      this.awake.textContent = 'The screen stays on while this view is shown.';
      lock.addEventListener('release', () => {
        if (this.lock === lock) this.awake.textContent = 'The screen may dim again.';
      });
    } catch (error) {
      this.awake.textContent = `The screen may dim: ${error.message}`;
    }
  }

  release() {
    const lock = this.lock;
    this.lock = null;
    lock?.release?.();
    if (document.fullscreenElement === this.panel) document.exitFullscreen?.();
  }

  fullScreen() {
    if (document.fullscreenElement) document.exitFullscreen?.();
    else this.panel.requestFullscreen?.().catch(() => {});
    this.list.focus({ preventScroll: true });
  }
}
