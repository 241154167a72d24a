// Undo and redo across files. A step holds, for each file it changed, the bytes that differ
// between before and after: the common beginning and end are left out, so a changed field
// costs a byte or two while a reordered file costs what moved. Patching the one with the
// other's middle gives the other back exactly.
export function difference(before, after) {
  const shorter = Math.min(before.length, after.length);
  // Four bytes at a time up to the first that differ, then byte by byte: a change to the largest
  // file leaves megabytes alike around it.
  const a = new DataView(before.buffer, before.byteOffset, before.byteLength);
  const b = new DataView(after.buffer, after.byteOffset, after.byteLength);
  let start = 0;
  while (start + 4 <= shorter && a.getUint32(start) === b.getUint32(start)) start += 4;
  while (start < shorter && before[start] === after[start]) ++start;
  let end = 0;
  const room = shorter - start;
  while (end + 4 <= room && a.getUint32(before.length - 4 - end) === b.getUint32(after.length - 4 - end)) end += 4;
  while (end < room && before[before.length - 1 - end] === after[after.length - 1 - end]) ++end;
  return {
    start,
    before: before.slice(start, before.length - end),
    after: after.slice(start, after.length - end),
  };
}

// bytes with length bytes from start replaced by middle, as new bytes.
function patch(bytes, start, length, middle) {
  const out = new Uint8Array(bytes.length - length + middle.length);
  out.set(bytes.subarray(0, start));
  out.set(middle, start);
  out.set(bytes.subarray(start + length), start + middle.length);
  return out;
}

// Once the page is idle, behind the next frame and what follows it at once (the dump pane's
// request to its worker, which then runs beside it); at once after this task where there is no
// page (under Node).
const whenIdle = globalThis.requestIdleCallback
  ? (run) => requestIdleCallback(run, { timeout: 250 })
  : globalThis.requestAnimationFrame
    ? (run) => requestAnimationFrame(() => setTimeout(run))
    : (run) => setTimeout(run);

// A step's parts as their differences, which is all a step keeps.
function compact(step) {
  if (!step.parts.some((part) => part.bytesBefore)) return;
  step.parts = step.parts.map(({ bytesBefore, bytesAfter, ...part }) =>
    (bytesBefore ? { ...part, ...difference(bytesBefore, bytesAfter) } : part));
}

export class History {
  constructor() {
    this.steps = [];
    this.at = 0; // steps before this one are done
    this.version = 0;
  }

  // A number that no state of any file has had yet.
  nextVersion() {
    return ++this.version;
  }

  // parts: [{id, bytesBefore, bytesAfter, versionBefore, versionAfter, countBefore, countAfter}]
  // (the file, its bytes, versions and counts of arrangements before and after).
  // The difference is worked out once the change is on screen and the page idle (for the
  // largest file it takes several milliseconds); until then the step holds both versions.
  push(what, select, parts) {
    this.steps.splice(this.at);
    const step = {
      what, select,
      parts: parts.map(({ id, bytesBefore, bytesAfter, versionBefore, versionAfter, countBefore, countAfter }) => ({
        id, versionBefore, versionAfter, countBefore, countAfter, bytesBefore, bytesAfter,
      })),
    };
    this.steps.push(step);
    this.at = this.steps.length;
    if (!this.compacting) {
      this.compacting = true;
      whenIdle(() => {
        this.compacting = false;
        this.steps.forEach(compact);
      });
    }
  }

  canUndo() { return this.at > 0; }
  canRedo() { return this.at < this.steps.length; }
  undoWhat() { return this.steps[this.at - 1]?.what; }
  redoWhat() { return this.steps[this.at]?.what; }

  // The step undone, with each part's bytes: bytesOf(id) gives a file's bytes now, and the
  // answer says what they become: [{id, bytes, version, count}] (count as the step was given
  // it: undefined where it was not). A step not compacted yet gives the bytes it holds.
  undo(bytesOf) {
    if (!this.canUndo()) return null;
    const step = this.steps[--this.at];
    return { step, files: [...step.parts].reverse().map((part) => ({
      id: part.id, version: part.versionBefore, count: part.countBefore,
      bytes: part.bytesBefore ?? patch(bytesOf(part.id), part.start, part.after.length, part.before),
    })) };
  }

  redo(bytesOf) {
    if (!this.canRedo()) return null;
    const step = this.steps[this.at++];
    return { step, files: step.parts.map((part) => ({
      id: part.id, version: part.versionAfter, count: part.countAfter,
      bytes: part.bytesAfter ?? patch(bytesOf(part.id), part.start, part.before.length, part.after),
    })) };
  }

  // A file closed or opened anew: its parts go, and steps left with none.
  forget(id) {
    const done = this.steps.slice(0, this.at);
    const keep = (steps) => steps.map((step) => ({ ...step, parts: step.parts.filter((part) => part.id !== id) }))
      .filter((step) => step.parts.length > 0);
    const kept = keep(done);
    this.steps = [...kept, ...keep(this.steps.slice(this.at))];
    this.at = kept.length;
  }
}
