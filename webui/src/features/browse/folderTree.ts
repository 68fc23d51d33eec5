// A pack's folder tree, built from its sounds' folder values.
export interface FolderNode {
  name: string;
  path: string;
  children: FolderNode[];
  direct: number;
  total: number;
}

/** "\" becomes "/", every step is trimmed and empty steps are dropped. */
export function normaliseFolder(folder: string): string {
  return folder
    .replace(/\\/g, "/")
    .split("/")
    .map((s) => s.trim())
    .filter(Boolean)
    .join("/");
}

const byName = new Intl.Collator("en", { numeric: true, sensitivity: "base" });

export function buildFolderTree(folders: readonly string[], rootName: string): FolderNode {
  const root: FolderNode = { name: rootName, path: "", children: [], direct: 0, total: 0 };
  const nodes = new Map<string, FolderNode>([["", root]]);
  for (const raw of folders) {
    const path = normaliseFolder(raw);
    let node = root;
    node.total++;
    if (path !== "") {
      let at = "";
      for (const step of path.split("/")) {
        at = at ? `${at}/${step}` : step;
        let child = nodes.get(at);
        if (!child) {
          child = { name: step, path: at, children: [], direct: 0, total: 0 };
          nodes.set(at, child);
          node.children.push(child);
        }
        child.total++;
        node = child;
      }
    }
    node.direct++;
  }
  for (const node of nodes.values()) node.children.sort((a, b) => byName.compare(a.name, b.name));
  return root;
}

/** Where the browser starts: down from the root while a node has no sounds of its own and one child. */
export function startNode(root: FolderNode): FolderNode {
  let node = root;
  while (node.direct === 0 && node.children.length === 1) node = node.children[0];
  return node;
}

export function findNode(root: FolderNode, path: string): FolderNode | null {
  if (path === "") return root;
  let node: FolderNode | undefined = root;
  for (const step of path.split("/")) {
    node = node.children.find((c) => c.name === step);
    if (!node) return null;
  }
  return node;
}

/** The nodes from the start node down to the given one, for the breadcrumb. */
export function trail(from: FolderNode, to: FolderNode): FolderNode[] {
  const steps = [from];
  if (to === from) return steps;
  const rest = from.path === "" ? to.path : to.path.slice(from.path.length + 1);
  let node = from;
  for (const step of rest.split("/")) {
    const child = node.children.find((c) => c.name === step);
    if (!child) break;
    steps.push(child);
    node = child;
  }
  return steps;
}

export function inFolder(soundFolder: string, current: string, includeSub: boolean): boolean {
  const path = normaliseFolder(soundFolder);
  if (path === current) return true;
  return includeSub && (current === "" || path.startsWith(current + "/"));
}
