// File names handed to the native download: the catalog's name, or the
// sound's name and format, made safe for every file system the plug-in runs on.
const REFUSED = /[\u0000-\u001f\u007f<>:"/\\|?*]/g;
const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\..*)?$/i;
export const MAX_FILE_NAME = 180;

export function safeFileName(wanted: string, fallback: string): string {
  let name = wanted.replace(REFUSED, "_").replace(/\s+/g, " ").trim().replace(/^[.\s]+|[.\s]+$/g, "");
  if (name === "" || /^_*(\.[^.]*)?$/.test(name)) name = fallback;
  if (RESERVED.test(name)) name = "_" + name;
  if (name.length > MAX_FILE_NAME) {
    const dot = name.lastIndexOf(".");
    const ext = dot > 0 && name.length - dot <= 8 ? name.slice(dot) : "";
    name = name.slice(0, MAX_FILE_NAME - ext.length).trimEnd() + ext;
  }
  return name;
}
