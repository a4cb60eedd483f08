// The explorer page's behaviour. Included into index.html as a template piece, so two
// opening braces must never stand side by side here.
'use strict';

// ---- Requests ----

// Each segment encoded on its own, so "/" stays the separator and "#", "?", "%",
// spaces and accents reach the server as part of the name.
function encodePath(path) {
    return String(path).split('/').map(encodeURIComponent).join('/');
}

// The reply as a JSON object, or null when the body is not one (an error page, or
// the sign-in page after the session has ended).
async function readJsonObject(response) {
    try {
        const data = await response.json();
        return data !== null && typeof data === 'object' ? data : null;
    } catch (e) {
        return null;
    }
}

function postForm(url, fields) {
    let body;
    if (fields) {
        body = new FormData();
        for (const name of Object.keys(fields)) body.append(name, fields[name]);
    }
    return fetch(url, { method: 'POST', body: body, credentials: 'same-origin' });
}

// Shared by delete, rename and new folder: reload on success, else say why.
async function sendChange(url, fields, networkMessage) {
    let data;
    try {
        data = await readJsonObject(await postForm(url, fields));
    } catch (e) {
        alert(networkMessage);
        return;
    }
    if (data === null) {
        alert(networkMessage);
    } else if (data.success === true) {
        window.location.reload();
    } else {
        alert('Error: ' + data.error);
    }
}

// ---- Item rows ----

// The server sends the folder's items as data (id item-data) and one row of each kind
// the folder has, made from index_row.html with every value left as a slot: the field's
// name in double braces. Each row is a copy of its kind with the slots filled in, so a
// folder of thousands of items costs a few bytes an item to send, and a value only
// ever becomes attribute or text content, never markup.

const ROW_SLOT = /\{\{(\w+)\}\}/;
const ROW_FIELDS = ['name', 'path', 'link', 'link_js', 'new_tab', 'size_text', 'menu_id',
    'menu_id_js', 'absolute_link_js', 'path_js', 'name_js'];
const LITERAL_ESCAPES = { '\\': '\\\\', '\n': '\\n', '\r': '\\r', '\t': '\\t', '\b': '\\b', '\f': '\\f' };

// A handler argument as the server writes one: a JSON string literal with both quotes,
// "<", ">", "&", control characters and U+2028/U+2029 as \u escapes.
function scriptLiteral(text) {
    return '"' + String(text).replace(/[\u0000-\u001f\u007f"'<>&\\\u2028\u2029]/g, function (c) {
        return LITERAL_ESCAPES[c] || '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0');
    }) + '"';
}

// The link path as the server writes one: "/" and the subpath, every UTF-8 byte but
// letters, digits, "-", ".", "_", "~" and the "/" between segments percent-encoded.
function linkPath(subpath) {
    return '/' + String(subpath).split('/').map(function (segment) {
        return encodeURIComponent(segment).replace(/[!'()*]/g, function (c) {
            return '%' + c.charCodeAt(0).toString(16).toUpperCase();
        });
    }).join('/');
}

// An entry's subpath: the folder's, "/", the name; a backslash counts as a separator.
function itemSubpath(folder, name) {
    return ((folder.endsWith('/') ? folder : folder + '/') + name).replace(/\\/g, '/');
}

// Where a row of this kind holds slots: attributes and text nodes, found by their place
// in the row, with their text split into plain pieces (even places) and field names
// (odd places).
function rowMaker(template) {
    const row = template.content.firstElementChild;
    const spots = [];
    function visit(element, place) {
        Array.from(element.attributes).forEach(function (attribute) {
            const parts = attribute.value.split(ROW_SLOT);
            if (parts.length > 1) spots.push({ place: place, attribute: attribute.name, parts: parts });
        });
        element.childNodes.forEach(function (node, child) {
            const parts = node.nodeType === Node.TEXT_NODE ? node.data.split(ROW_SLOT) : [];
            if (parts.length > 1) spots.push({ place: place, text: child, parts: parts });
        });
        Array.from(element.children).forEach(function (inner, i) { visit(inner, place.concat(i)); });
    }
    visit(row, []);
    spots.forEach(function (spot) {
        for (let i = 1; i < spot.parts.length; i += 2) {
            if (!ROW_FIELDS.includes(spot.parts[i])) throw new Error('campo desconocido en la fila: ' + spot.parts[i]);
        }
    });
    return function (values) {
        const copy = row.cloneNode(true);
        for (const spot of spots) {
            let element = copy;
            for (const i of spot.place) element = element.children[i];
            let text = spot.parts[0];
            for (let i = 1; i < spot.parts.length; i += 2) text += values[spot.parts[i]] + spot.parts[i + 1];
            if (spot.attribute) element.setAttribute(spot.attribute, text);
            else element.childNodes[spot.text].data = text;
        }
        return copy;
    };
}

// Item n (counting from 1): [name, is_dir, size text], and its subpath where that is not
// the folder's and the name (at the root: the folder's index).
function rowValues(item, n, data) {
    const name = item[0];
    const path = item.length > 3 ? item[3] : itemSubpath(data.folder, name);
    const link = linkPath(path);
    const menuId = 'drop-' + n;
    return {
        name: name,
        path: path,
        link: link,
        link_js: scriptLiteral(link),
        new_tab: item[1] ? 'false' : 'true',
        size_text: item[2],
        menu_id: menuId,
        menu_id_js: scriptLiteral(menuId),
        absolute_link_js: scriptLiteral(data.origin + link),
        path_js: scriptLiteral(path),
        name_js: scriptLiteral(name)
    };
}

// The rows go at the end of the file list, after the up row; the data and the kinds of
// row are removed once used, so the page holds the rows alone.
function buildItemRows() {
    const source = document.getElementById('item-data');
    if (!source) return;  // an empty folder: the empty state is in the page already
    const data = JSON.parse(source.textContent);
    // The server sends only the kinds the folder has.
    const templates = [document.getElementById('item-row-file'), document.getElementById('item-row-folder')];
    const makers = templates.map(function (template) { return template ? rowMaker(template) : null; });
    const rows = document.createDocumentFragment();
    data.items.forEach(function (item, i) {
        rows.appendChild(makers[item[1] ? 1 : 0](rowValues(item, i + 1, data)));
    });
    document.querySelector('.file-list').appendChild(rows);
    source.remove();
    templates.forEach(function (template) { if (template) template.remove(); });
}

buildItemRows();

// ---- Rows and their menus ----

// The name is a real link too, so Tab reaches every row and Enter opens it; its click
// is the row's like any other, unless a modifier key asks the browser for its own way.
function handleRowClick(event, link, newTab) {
    if (event.target.closest('.dropdown')) return;
    if (event.target.closest('.file-link')) {
        if (event.ctrlKey || event.metaKey || event.shiftKey) return;
        event.preventDefault();
    }
    if (newTab) {
        window.open(link, '_blank');
    } else {
        window.location.href = link;
    }
}

// While a menu is open its row is raised above the rows after it, and the other rows
// let clicks fall through to the window, which closes the menu.
function setRowStacking(openMenu) {
    document.querySelectorAll('.file-item').forEach(function (row) {
        if (openMenu && row.contains(openMenu)) {
            row.style.zIndex = '9999';
            row.style.pointerEvents = 'auto';
        } else {
            row.style.zIndex = '1';
            row.style.pointerEvents = openMenu ? 'none' : 'auto';
        }
    });
}

function menuButton(menu) {
    return menu.parentElement.querySelector('.dropbtn');
}

function closeAllMenus() {
    const focused = document.activeElement;
    document.querySelectorAll('.dropdown-content').forEach(function (menu) {
        // The keyboard's place is kept: a closing menu hands the focus to its button.
        if (menu.contains(focused)) menuButton(menu).focus();
        menu.classList.remove('show', 'drop-up');
        menu.style.marginRight = '';
        const button = menuButton(menu);
        if (button) button.setAttribute('aria-expanded', 'false');
    });
    setRowStacking(null);
}

// A menu opens downwards from its button; near the bottom of the screen (the last rows
// on a phone) it opens upwards instead, and it is moved sideways to stay on screen
// (a tile in the left column of the grid).
const SCREEN_MARGIN = 8;

function placeMenu(menu) {
    const screenWidth = document.documentElement.clientWidth;
    const screenHeight = window.innerHeight;
    const cell = menu.parentElement.getBoundingClientRect();
    const middle = cell.top + cell.height / 2;
    const height = menu.getBoundingClientRect().height;
    const roomBelow = screenHeight - SCREEN_MARGIN - middle;
    const roomAbove = middle - SCREEN_MARGIN;
    if (height > roomBelow && roomAbove > roomBelow) menu.classList.add('drop-up');
    const box = menu.getBoundingClientRect();
    let shift = 0;
    if (box.left < SCREEN_MARGIN) shift = box.left - SCREEN_MARGIN;
    else if (box.right > screenWidth - SCREEN_MARGIN) shift = box.right - (screenWidth - SCREEN_MARGIN);
    if (shift !== 0) menu.style.marginRight = shift + 'px';
}

function toggleDropdown(event, menuId) {
    event.preventDefault();
    event.stopPropagation();
    const menu = document.getElementById(menuId);
    const wasOpen = menu.classList.contains('show');
    closeAllMenus();
    if (!wasOpen) {
        menu.classList.add('show');
        placeMenu(menu);
        menuButton(menu).setAttribute('aria-expanded', 'true');
        setRowStacking(menu);
    }
}

function openMenu() {
    return document.querySelector('.dropdown-content.show');
}

// Keyboard: Escape closes the open menu and goes back to its button; Tab past the
// menu's last entry closes it, so it does not hide the rows it hangs over; Enter ticks
// a check box as Space does.
document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape') {
        const menu = openMenu();
        if (!menu) return;
        closeAllMenus();
        menuButton(menu).focus();
    } else if (event.key === 'Enter' && event.target.classList && event.target.classList.contains('file-checkbox')) {
        event.preventDefault();
        event.target.click();
    }
});

document.addEventListener('focusout', function (event) {
    const menu = openMenu();
    // No element taking the focus: a dialog or another window; the menu stays.
    if (menu && event.relatedTarget && !menu.parentElement.contains(event.relatedTarget)) closeAllMenus();
});

window.addEventListener('click', function (event) {
    if (!event.target.closest('.dropdown')) closeAllMenus();
});

// ---- Copy link ----

// Pages served over plain HTTP have no asynchronous clipboard; the old copy command
// still works there from a click.
function copyWithCommand(link) {
    const area = document.createElement('textarea');
    area.value = link;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.top = '0';
    area.style.left = '0';
    // The text area takes the focus for the copy; the keyboard's place is given back.
    const focused = document.activeElement;
    document.body.appendChild(area);
    try {
        area.focus();
        area.select();
        // A refused copy answers false rather than throwing; it did not copy either.
        if (!document.execCommand('copy')) throw new Error('copy refused');
        alert('Enlace copiado al portapapeles: ' + link);
    } catch (e) {
        alert('Tu navegador no permite copiar automáticamente. Enlace: ' + link);
    } finally {
        document.body.removeChild(area);
        if (focused && focused.focus) focused.focus();
    }
}

function copyLink(event, link) {
    event.preventDefault();
    event.stopPropagation();
    // Closed first, which hands the focus to the menu's button: the copy command's text
    // area takes it for a moment and gives it back there.
    closeAllMenus();
    if (!navigator.clipboard || !navigator.clipboard.writeText) {
        copyWithCommand(link);
    } else {
        navigator.clipboard.writeText(link).then(function () {
            alert('Enlace copiado al portapapeles: ' + link);
        }, function () {
            alert('Error al copiar el enlace.');
        });
    }
}

// ---- Upload ----

function formatBytes(bytes, decimals) {
    const value = Number(bytes);
    if (!value) return '0 Bytes';  // zero, and anything that is not a number
    const digits = decimals === undefined ? 2 : Math.min(Math.max(Math.floor(Number(decimals)) || 0, 0), 20);
    const sizes = ['Bytes', 'KB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB'];
    let i = Math.floor(Math.log(value) / Math.log(1024));
    if (!(i > 0)) i = 0;  // below 1, negative or NaN
    if (i > 8) i = 8;
    const rounded = Number((value / Math.pow(1024, i)).toFixed(digits));
    // Plain decimal text: no exponent, no thousands separator, no trailing zeros.
    const text = rounded.toLocaleString('en-US', { useGrouping: false, maximumFractionDigits: digits });
    return text + ' ' + sizes[i];
}

const GAUGE_ICON = '<i class="fa-solid fa-gauge-high"></i> ';

// A phone that dims mid-upload may suspend the page and kill the request, so the
// screen is kept awake while an upload runs, where the browser allows it.
const screenLock = {
    wanted: false,
    sentinel: null,
    acquire: function () {
        this.wanted = true;
        this.request();
    },
    request: function () {
        if (!navigator.wakeLock || this.sentinel) return;
        const self = this;
        navigator.wakeLock.request('screen').then(function (sentinel) {
            if (!self.wanted) {
                sentinel.release().catch(function () {});
                return;
            }
            self.sentinel = sentinel;
            sentinel.addEventListener('release', function () {
                if (self.sentinel === sentinel) self.sentinel = null;
            });
        }, function () { /* refused: the upload goes on without it */ });
    },
    release: function () {
        this.wanted = false;
        if (this.sentinel) {
            const sentinel = this.sentinel;
            this.sentinel = null;
            sentinel.release().catch(function () {});
        }
    }
};

// The browser drops the lock when the page is hidden; take it again on return.
document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible' && screenLock.wanted) screenLock.request();
});

function uploadFiles(files, currentPath) {
    if (!files || files.length === 0) return;

    const count = files.length;
    const formData = new FormData();
    for (let i = 0; i < count; i++) formData.append('file', files[i]);
    // Emptied, so that choosing the same files again after a failure starts a new try
    // (an unchanged choice fires no change event).
    const input = document.getElementById('file-upload');
    if (input && input.files === files) input.value = '';

    const panel = document.getElementById('upload-progress-container');
    const statusText = document.getElementById('upload-status-text');
    const percentage = document.getElementById('upload-percentage');
    const bar = document.getElementById('upload-progress-bar');
    const speed = document.getElementById('upload-speed');
    const amount = document.getElementById('upload-loaded-total');

    statusText.textContent = 'Subiendo ' + count + ' archivo(s)...';
    bar.style.width = '0%';
    bar.style.backgroundColor = 'var(--primary)';
    percentage.textContent = '0%';
    speed.innerHTML = GAUGE_ICON + '0 B/s';
    amount.textContent = 'Calculando...';
    panel.style.display = 'block';

    let sampleBytes = 0;
    let sampleTime = Date.now();

    function fail(message) {
        screenLock.release();
        alert(message);
        panel.style.display = 'none';
    }

    const xhr = new XMLHttpRequest();
    xhr.open('POST', '/upload/' + encodePath(currentPath));

    xhr.upload.onprogress = function (event) {
        if (!event.lengthComputable) return;
        const percent = event.loaded / event.total * 100;
        bar.style.width = percent + '%';
        percentage.textContent = Math.round(percent) + '%';
        const now = Date.now();
        if (now - sampleTime >= 500) {
            const bytesPerSecond = (event.loaded - sampleBytes) / ((now - sampleTime) / 1000);
            speed.innerHTML = GAUGE_ICON + formatBytes(bytesPerSecond) + '/s';
            sampleBytes = event.loaded;
            sampleTime = now;
        }
        amount.textContent = formatBytes(event.loaded) + ' / ' + formatBytes(event.total);
    };

    xhr.onload = function () {
        if (xhr.status !== 200) {
            fail('Error de red o servidor al subir archivos.');
            return;
        }
        let data;
        try {
            data = JSON.parse(xhr.responseText);
        } catch (e) {
            fail('Error en la respuesta del servidor.');
            return;
        }
        if (data === null || typeof data !== 'object') {
            fail('Error en la respuesta del servidor.');
        } else if (data.success === true) {
            screenLock.release();
            statusText.textContent = '¡Subida completada!';
            bar.style.backgroundColor = '#10b981';
            percentage.textContent = '100%';
            bar.style.width = '100%';
            setTimeout(function () { window.location.reload(); }, 1500);
        } else {
            fail('Error: ' + data.error);
        }
    };

    // No reply at all: refused connection, dropped connection, aborted request.
    xhr.onerror = function () { fail('Error de red al subir archivos.'); };
    xhr.onabort = xhr.onerror;
    xhr.ontimeout = xhr.onerror;

    screenLock.acquire();
    xhr.send(formData);
}

// ---- Delete, rename, new folder ----

function deleteItem(event, path) {
    event.preventDefault();
    event.stopPropagation();
    if (!confirm('¿Estás seguro de que deseas eliminar este elemento?')) return;
    sendChange('/delete/' + encodePath(path), null, 'Error de red al eliminar el elemento.');
}

function renameItem(event, path, currentName) {
    event.preventDefault();
    event.stopPropagation();
    const newName = prompt('Introduce el nuevo nombre:', currentName);
    // Sent exactly as typed: the server makes it a safe name.
    if (!newName || newName === currentName) return;
    sendChange('/rename/' + encodePath(path), { new_name: newName }, 'Error de red al renombrar el elemento.');
}

function createFolder(currentPath) {
    const answer = prompt('Introduce el nombre de la nueva carpeta:', '');
    const folderName = answer === null ? '' : answer.trim();
    if (!folderName) return;
    sendChange('/mkdir/' + encodePath(currentPath), { folder_name: folderName }, 'Error de red al crear la carpeta.');
}

// ---- List and grid view ----

// Storage can be refused (private windows, disabled site data); the view then simply
// is not remembered.
function storedViewMode() {
    try {
        return window.localStorage.getItem('viewMode');
    } catch (e) {
        return null;
    }
}

function storeViewMode(mode) {
    try {
        window.localStorage.setItem('viewMode', mode);
    } catch (e) { /* not remembered */ }
}

function enableGridView() {
    document.querySelector('.file-list').classList.add('grid-view');
    document.getElementById('view-mode-icon').className = 'fa-solid fa-list';
    document.getElementById('view-mode-text').textContent = 'Vista Lista';
}

function toggleViewMode() {
    const list = document.querySelector('.file-list');
    if (list.classList.contains('grid-view')) {
        list.classList.remove('grid-view');
        storeViewMode('list');
        document.getElementById('view-mode-icon').className = 'fa-solid fa-grip';
        document.getElementById('view-mode-text').textContent = 'Vista Cuadrícula';
    } else {
        enableGridView();
        storeViewMode('grid');
    }
}

document.addEventListener('DOMContentLoaded', function () {
    if (storedViewMode() === 'grid') enableGridView();
});

// ---- Selection and batch download ----

function itemCheckboxes() {
    return Array.prototype.slice.call(document.querySelectorAll('.file-item-cb'));
}

function clearTicks() {
    const selectAll = document.getElementById('selectAll');
    if (selectAll) selectAll.checked = false;
    itemCheckboxes().forEach(function (box) { box.checked = false; });
    updateSelection();
}

// The button's label as the page was served, put back when the mode ends.
let selectionIdleLabel = null;

function toggleSelectionMode() {
    const list = document.querySelector('.file-list');
    const label = document.getElementById('selection-btn-text');
    if (selectionIdleLabel === null) selectionIdleLabel = label.textContent;
    const on = list.classList.toggle('selection-mode');
    label.textContent = on ? 'Cancelar' : selectionIdleLabel;
    if (!on) clearTicks();
}

function toggleSelectAll(event) {
    const checked = event.target.checked;
    itemCheckboxes().forEach(function (box) { box.checked = checked; });
    updateSelection();
}

function updateSelection() {
    const count = itemCheckboxes().filter(function (box) { return box.checked; }).length;
    const bar = document.getElementById('multi-action-bar');
    if (count > 0) {
        bar.style.display = 'flex';
        document.getElementById('selected-count').textContent = count + ' seleccionado(s)';
    } else {
        bar.style.display = 'none';
    }
}

let batchDownloadRunning = false;

async function downloadSelected() {
    const paths = itemCheckboxes().filter(function (box) { return box.checked; })
        .map(function (box) { return box.value; });
    if (paths.length === 0 || batchDownloadRunning) return;

    const button = document.querySelector('#multi-action-bar button');
    const idleContent = button.innerHTML;
    button.innerHTML = '<i class="fa-solid fa-spinner fa-spin"></i> Comprimiendo...';
    button.disabled = true;
    batchDownloadRunning = true;

    function restoreButton() {
        button.innerHTML = idleContent;
        button.disabled = false;
        batchDownloadRunning = false;
    }

    let archive;
    try {
        const response = await fetch('/download_batch', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ paths: paths }),
            credentials: 'same-origin'
        });
        // After the session has ended the reply is the sign-in page (status 200): it
        // must never be saved as the archive.
        const type = (response.headers.get('Content-Type') || '').toLowerCase();
        if (!response.ok || type.split(';')[0].trim() !== 'application/zip') throw new Error('no archive');
        archive = await response.blob();
    } catch (e) {
        alert('Error al descargar los archivos.');
        restoreButton();
        return;
    }

    const url = URL.createObjectURL(archive);
    const link = document.createElement('a');
    link.style.display = 'none';
    link.href = url;
    link.download = 'Celvara_Descarga.zip';
    document.body.appendChild(link);
    link.click();
    document.body.removeChild(link);
    // Some browsers read the object URL only after the click has returned.
    setTimeout(function () { URL.revokeObjectURL(url); }, 1000);

    restoreButton();
    clearTicks();
}

// ---- Install prompts and the service worker ----

if ('serviceWorker' in navigator) {
    window.addEventListener('load', function () {
        navigator.serviceWorker.register('/sw.js').catch(function (error) {
            console.log('SW reg error:', error);
        });
    });
}

let deferredPrompt = null;
const installButton = document.getElementById('pwa-install-btn');

// The bar makes room for the button (styles), so the page below it does not move.
function showInstallButton(shown) {
    installButton.style.display = shown ? 'inline-flex' : 'none';
    document.querySelector('.navbar').classList.toggle('install-offered', shown);
}

window.addEventListener('beforeinstallprompt', function (event) {
    event.preventDefault();
    deferredPrompt = event;
    showInstallButton(true);
});

installButton.addEventListener('click', function () {
    if (!deferredPrompt) return;
    // Dropped at once: an offer can show its dialog only once.
    const offer = deferredPrompt;
    deferredPrompt = null;
    offer.prompt();
    Promise.resolve(offer.userChoice).then(function (choice) {
        if (choice && choice.outcome === 'accepted') showInstallButton(false);
    }, function () {});
});

function isIos() {
    const agent = window.navigator.userAgent.toLowerCase();
    return agent.includes('iphone') || agent.includes('ipad') || agent.includes('ipod');
}

function isInStandalone() {
    return ('standalone' in window.navigator) && window.navigator.standalone === true;
}

if (isIos() && !isInStandalone()) {
    document.getElementById('ios-pwa-prompt').style.display = 'block';
}
