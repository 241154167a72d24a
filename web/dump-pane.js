// The dump text in <pre id="dump">. The pane holds the whole text, so that its textContent is
// the exact dump, but a long dump must not cost a layout of all its lines: each piece of a few
// hundred lines is a block of its own that the browser skips while it is out of view
// (content-visibility: auto), sized meanwhile by its line count. Pieces are added a batch
// per task, so clicks are answered while a long dump arrives.
const PIECES_PER_TASK = 40;

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

export class DumpPane {
  constructor(pre) {
    this.pre = pre;
    this.queue = [];
    this.run = 0; // bumped by clear(), which ends any earlier run's additions
    this.draining = false;
    this.drained = Promise.resolve();
  }

  clear() {
    ++this.run;
    this.queue = [];
    this.draining = false;
    this.pre.replaceChildren();
  }

  add(pieces) {
    this.queue.push(...pieces);
    if (this.draining) return;
    this.draining = true; // before the call, which may finish at once
    this.drained = this.drain(this.run);
  }

  // Resolves once every piece given so far is in the pane.
  async settled() {
    while (this.draining) await this.drained;
  }

  async drain(run) {
    while (this.queue.length > 0 && run === this.run) {
      const fragment = document.createDocumentFragment();
      for (const { text, lines } of this.queue.splice(0, PIECES_PER_TASK)) {
        const piece = document.createElement('span');
        piece.className = 'piece';
        piece.style.setProperty('--lines', lines);
        piece.textContent = text;
        fragment.append(piece);
      }
      this.pre.append(fragment);
      if (this.queue.length > 0) await nextTask();
    }
    if (run === this.run) this.draining = false;
  }
}
