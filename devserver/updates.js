// The update server's side of the devserver: one release set by a test, and
// the packages it points to. GET /updates/{target}/{arch}/{version} answers
// the release whatever the version asked (the program decides what is
// newer), or 204 when none is set; GET /updates/files/{name} a package.

export class Updates {
  constructor() {
    this.clear();
  }

  clear() {
    this.release = null;
    this.files = new Map();
  }

  // {release: JSON value or null, files: {name: Base64}}; false when unusable.
  set(body) {
    if (!body || typeof body !== 'object' || Array.isArray(body)) return false;
    const files = body.files ?? {};
    if (!files || typeof files !== 'object' || Array.isArray(files)) return false;
    if (!Object.values(files).every((v) => typeof v === 'string')) return false;
    this.release = body.release ?? null;
    this.files = new Map(Object.entries(files).map(([name, b64]) => [name, Buffer.from(b64, 'base64')]));
    return true;
  }

  // {status, body} or {status, bytes} for one path under /updates/.
  answer(pathname) {
    const segments = pathname.split('/').slice(2);
    if (segments.length === 2 && segments[0] === 'files') {
      let name;
      try {
        name = decodeURIComponent(segments[1]);
      } catch {
        return { status: 404, body: { message: 'Not found.' } };
      }
      const bytes = this.files.get(name);
      return bytes ? { status: 200, bytes } : { status: 404, body: { message: 'Not found.' } };
    }
    if (segments.length === 3 && segments.every((s) => s !== '')) {
      return this.release === null ? { status: 204 } : { status: 200, body: this.release };
    }
    return { status: 404, body: { message: 'Not found.' } };
  }
}
