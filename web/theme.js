// The colours: the system's (prefers-color-scheme), or light or dark as chosen on the page and
// remembered in this browser. A classic script in the head, so that the page is painted in its
// colours from the start.
(() => {
  const KEY = 'arrdump-theme';
  const root = document.documentElement;
  const stored = () => {
    try {
      return localStorage.getItem(KEY);
    } catch {
      return null; // storage refused (a private window in some browsers)
    }
  };
  const apply = (theme) => {
    if (theme === 'light' || theme === 'dark') root.dataset.theme = theme;
    else delete root.dataset.theme;
  };
  apply(stored());
  document.addEventListener('DOMContentLoaded', () => {
    const choice = document.getElementById('theme');
    if (!choice) return;
    choice.value = root.dataset.theme ?? 'system';
    choice.addEventListener('change', () => {
      apply(choice.value);
      try {
        if (choice.value === 'system') localStorage.removeItem(KEY);
        else localStorage.setItem(KEY, choice.value);
      } catch {
        // Not remembered, but in force for this visit.
      }
    });
  });
})();
