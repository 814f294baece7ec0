// The terminal page's find bar: Ctrl+Shift+F opens it over the terminal, Enter finds the next
// match (Shift+Enter the previous one), Esc closes it. It searches the whole scrollback through
// xterm.js's search add-on; "全部高亮" marks every match, not only the current one.
// VelnorFind.attach(term) once the terminal is open.
(function () {
  'use strict';

  // Readable over a light and a dark theme alike.
  const MATCH = { background: '#f2c14e', border: '#b8860b', ruler: '#f2c14e' };
  const ACTIVE = { background: '#ff7f00', border: '#c00000', ruler: '#ff7f00' };

  function element(tag, attributes, text) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes || {})) e.setAttribute(k, v);
    if (text) e.textContent = text;
    return e;
  }

  function checkbox(name, label) {
    const box = element('label', { class: 'findbar-option', title: label });
    const input = element('input', { type: 'checkbox', name: name });
    box.appendChild(input);
    box.appendChild(document.createTextNode(label));
    return { box: box, input: input };
  }

  function attach(term) {
    const search = new SearchAddon.SearchAddon();
    // The add-on's match marks are decorations, which xterm.js keeps behind this switch.
    term.options.allowProposedApi = true;
    term.loadAddon(search);

    const bar = element('div', { id: 'findbar', class: 'findbar', role: 'search' });
    bar.hidden = true;
    const input = element('input', { type: 'text', name: 'find', placeholder: '查找', autocomplete: 'off',
                                      spellcheck: 'false' });
    const previous = element('button', { type: 'button', name: 'previous', title: '上一个 (Shift+Enter)' }, '↑');
    const next = element('button', { type: 'button', name: 'next', title: '下一个 (Enter)' }, '↓');
    const caseOption = checkbox('case', '区分大小写');
    const wordOption = checkbox('word', '全字匹配');
    const allOption = checkbox('all', '全部高亮');
    allOption.input.checked = true;
    const count = element('span', { class: 'findbar-count', 'aria-live': 'polite' });
    const close = element('button', { type: 'button', name: 'close', title: '关闭 (Esc)' }, '×');
    for (const part of [input, previous, next, caseOption.box, wordOption.box, allOption.box, count, close])
      bar.appendChild(part);
    document.getElementById('app').appendChild(bar);

    function options(incremental) {
      const o = { caseSensitive: caseOption.input.checked, wholeWord: wordOption.input.checked,
                  incremental: !!incremental };
      if (allOption.input.checked) {
        o.decorations = {
          matchBackground: MATCH.background, matchBorder: MATCH.border, matchOverviewRuler: MATCH.ruler,
          activeMatchBackground: ACTIVE.background, activeMatchBorder: ACTIVE.border,
          activeMatchColorOverviewRuler: ACTIVE.ruler,
        };
      }
      return o;
    }

    function showCount(found, index, total) {
      if (!input.value) count.textContent = '';
      else if (!found) count.textContent = '无结果';
      else if (total > 0) count.textContent = (index + 1) + '/' + total;
      else count.textContent = '';
      bar.classList.toggle('findbar-missing', !!input.value && !found);
    }

    let last = { index: -1, total: 0 };
    search.onDidChangeResults(function (r) { last = { index: r.resultIndex, total: r.resultCount }; });

    function find(backwards, incremental) {
      const text = input.value;
      if (!text) {
        search.clearDecorations();
        term.clearSelection();
        showCount(false, -1, 0);
        return false;
      }
      if (!allOption.input.checked) search.clearDecorations();
      const o = options(incremental);
      const found = backwards ? search.findPrevious(text, o) : search.findNext(text, o);
      showCount(found, last.index, allOption.input.checked ? last.total : 0);
      return found;
    }

    function open() {
      bar.hidden = false;
      const selected = term.getSelection();
      if (selected && !selected.includes('\n')) input.value = selected;
      input.focus();
      input.select();
      if (input.value) find(false, true);
    }

    function hide() {
      bar.hidden = true;
      search.clearDecorations();
      count.textContent = '';
      term.focus();
    }

    input.addEventListener('input', function () { find(false, true); });
    input.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') {
        e.preventDefault();
        find(e.shiftKey, false);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        hide();
      }
    });
    next.addEventListener('click', function () { find(false, false); });
    previous.addEventListener('click', function () { find(true, false); });
    for (const option of [caseOption, wordOption, allOption])
      option.input.addEventListener('change', function () {
        search.clearDecorations();
        find(false, true);
      });
    close.addEventListener('click', hide);

    // Ahead of the terminal, which would send the keys to the shell.
    window.addEventListener('keydown', function (e) {
      if (e.ctrlKey && e.shiftKey && !e.altKey && (e.key === 'F' || e.key === 'f')) {
        e.preventDefault();
        e.stopPropagation();
        open();
      } else if (e.key === 'Escape' && !bar.hidden && bar.contains(document.activeElement)) {
        e.preventDefault();
        e.stopPropagation();
        hide();
      }
    }, true);

    const api = { open: open, close: hide, find: find, bar: bar, addon: search };
    window.velnorFind = api;
    return api;
  }

  window.VelnorFind = { attach: attach };
})();
