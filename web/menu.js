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
    const entries = this.items(index);
    this.element.setAttribute('aria-label', `Actions for ${anchor.querySelector?.('.slot-label')?.textContent ?? 'the slot'}`);
    this.element.replaceChildren(...entries.map((item) => h('button', {
      type: 'button', role: 'menuitem', tabindex: '-1', disabled: item.disabled,
      onclick: () => { this.close(false); item.run(); },
    }, h('span', {}, item.label), item.keys ? h('kbd', {}, item.keys) : null)));
    this.element.hidden = false;
    const box = anchor.getBoundingClientRect();
    const x = pointer ? pointer.clientX : box.left;
    const y = pointer ? pointer.clientY : box.bottom;
    const width = this.element.offsetWidth, height = this.element.offsetHeight;
    this.element.style.left = `${Math.max(0, Math.min(x, innerWidth - width)) + scrollX}px`;
    this.element.style.top = `${Math.max(0, y + height > innerHeight ? y - height : y) + scrollY}px`;
    this.buttons()[0]?.focus();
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
