// A slot's menu (role="menu"): opened by its button, a right click, the menu key or
// Shift+F10; the arrow keys move through it, Enter runs an item, Escape closes it and gives
// the focus back.
import { h } from './view.js';

export class SlotMenu {
  constructor({ items }) {
    this.items = items;
    this.element = h('div', { class: 'menu', role: 'menu', hidden: true, 'aria-label': 'Slot actions' });
    document.body.append(this.element);
    this.element.addEventListener('keydown', (event) => this.key(event));
    document.addEventListener('pointerdown', (event) => {
      if (!this.element.hidden && !this.element.contains(event.target)) this.close(false);
    });
    document.addEventListener('contextmenu', (event) => {
      const slot = event.target.closest?.('#slots button.slot');
      if (!slot) return;
      event.preventDefault();
      slot.click();
      this.open(slot, Number(slot.dataset.index), event);
    });
  }

  open(anchor, index, pointer = null) {
    this.anchor = anchor;
    this.element.setAttribute('aria-label', `Actions for ${anchor.querySelector?.('.slot-label')?.textContent ?? 'the slot'}`);
    this.fill(this.items(index));
    this.element.hidden = false;
    const box = anchor.getBoundingClientRect();
    this.place(pointer ? pointer.clientX : box.left, pointer ? pointer.clientY : box.bottom);
    this.buttons()[0]?.focus();
  }

  // An item with items() opens them in its place (a submenu, with the way back first), so
  // that a long list, such as the files to copy to, is one line of the menu until asked for.
  fill(entries, back = null) {
    const item = (entry) => h('button', {
      type: 'button', role: 'menuitem', tabindex: '-1', disabled: entry.disabled,
      'aria-haspopup': entry.items ? 'menu' : null,
      onclick: () => {
        if (entry.items) {
          this.fill(entry.items(), entries);
          this.keepInside();
          this.buttons()[1]?.focus();
          return;
        }
        this.close(false);
        entry.run();
      },
    }, h('span', {}, entry.label), entry.keys ? h('kbd', {}, entry.keys) : null);
    const backItem = back && h('button', {
      type: 'button', role: 'menuitem', tabindex: '-1', class: 'menu-back',
      onclick: () => { this.fill(back); this.keepInside(); this.buttons()[0]?.focus(); },
    }, '◀ Back');
    this.element.classList.toggle('submenu', !!back);
    this.element.replaceChildren(...[backItem, ...entries.map(item)].filter(Boolean));
  }

  place(x, y) {
    const width = this.element.offsetWidth, height = this.element.offsetHeight;
    this.element.style.left = `${Math.max(0, Math.min(x, innerWidth - width)) + scrollX}px`;
    this.element.style.top = `${Math.max(0, y + height > innerHeight ? y - height : y) + scrollY}px`;
  }

  // After the contents changed: the menu still inside the window.
  keepInside() {
    const box = this.element.getBoundingClientRect();
    this.place(box.left, Math.min(box.top, Math.max(0, innerHeight - this.element.offsetHeight)));
  }

  buttons() {
    return [...this.element.querySelectorAll('button:not([disabled])')];
  }

  close(keepFocus) {
    this.element.hidden = true;
    if (!keepFocus) this.anchor?.focus?.();
  }

  key(event) {
    const buttons = this.buttons();
    const at = buttons.indexOf(document.activeElement);
    let to = null;
    if (event.key === 'ArrowDown') to = (at + 1) % buttons.length;
    else if (event.key === 'ArrowUp') to = (at + buttons.length - 1) % buttons.length;
    else if (event.key === 'Home') to = 0;
    else if (event.key === 'End') to = buttons.length - 1;
    else if (event.key === 'Escape' || event.key === 'Tab') {
      event.preventDefault();
      this.close(false);
      return;
    } else return;
    event.preventDefault();
    buttons[to]?.focus();
  }
}
