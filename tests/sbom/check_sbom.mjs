// node check_sbom.mjs <SBOM> <package file> <program file> [<source date epoch>]
//
// Holds one of qdv's SBOMs to the CycloneDX 1.6 schema, with the CycloneDX
// library's own validator, and to what a schema cannot check: every reference
// resolves, the dependency graph reaches every component and is declared
// complete, every licence expression and package URL parses, and the hashes
// are those of the package and of the program in it. Exits 1 with the list of
// what is wrong.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { Validation } from '@cyclonedx/cyclonedx-library';
import { PackageURL } from 'packageurl-js';
import parseSpdx from 'spdx-expression-parse';

const [sbomPath, packagePath, programPath, sourceDateEpoch] = process.argv.slice(2);
if (!programPath) {
    console.error('usage: node check_sbom.mjs <SBOM> <package file> <program file> [<source date epoch>]');
    process.exit(2);
}
const text = readFileSync(sbomPath, 'utf8');
const bom = JSON.parse(text);
const faults = [];

// The CycloneDX version qdv's SBOMs are written in, as the library names it too.
const cycloneDxVersion = '1.6';
if (bom.specVersion !== cycloneDxVersion) {
    faults.push(`specVersion is ${bom.specVersion}, not ${cycloneDxVersion}`);
}
const schemaErrors = await new Validation.JsonStrictValidator(cycloneDxVersion).validate(text);
if (schemaErrors !== null) {
    faults.push(`not valid CycloneDX ${cycloneDxVersion}: ${JSON.stringify(schemaErrors, null, 2)}`);
}

// Every component, nested ones included, by its bom-ref.
const components = new Map();
const walk = (component, where) => {
    if (!component['bom-ref']) {
        faults.push(`${where} has no bom-ref`);
    } else if (components.has(component['bom-ref'])) {
        faults.push(`bom-ref ${component['bom-ref']} is used twice`);
    } else {
        components.set(component['bom-ref'], component);
    }
    (component.components ?? []).forEach((c, i) => walk(c, `${where}.components[${i}]`));
};
const root = bom.metadata?.component;
if (!root) {
    faults.push('no metadata.component: the SBOM does not say what it describes');
} else {
    walk(root, 'metadata.component');
}
(bom.components ?? []).forEach((c, i) => walk(c, `components[${i}]`));

const resolve = (ref, where) => {
    if (!components.has(ref)) {
        faults.push(`${where} names ${ref}, which is no component`);
    }
};
const graph = new Map();
for (const [i, dependency] of (bom.dependencies ?? []).entries()) {
    resolve(dependency.ref, `dependencies[${i}].ref`);
    if (graph.has(dependency.ref)) {
        faults.push(`dependencies list ${dependency.ref} twice`);
    }
    graph.set(dependency.ref, dependency.dependsOn ?? []);
    for (const ref of dependency.dependsOn ?? []) {
        resolve(ref, `dependencies[${i}].dependsOn`);
    }
}
// A complete graph lists the dependencies of each component, none included,
// and reaches all of them from the package.
for (const ref of components.keys()) {
    if (!graph.has(ref)) {
        faults.push(`the dependency graph leaves out ${ref}`);
    }
}
if (root) {
    const reached = new Set();
    const queue = [root['bom-ref']];
    while (queue.length) {
        const ref = queue.pop();
        if (!reached.has(ref)) {
            reached.add(ref);
            queue.push(...(graph.get(ref) ?? []));
        }
    }
    for (const ref of components.keys()) {
        if (!reached.has(ref)) {
            faults.push(`nothing in the package leads to ${ref}`);
        }
    }
}
const complete = (bom.compositions ?? []).filter((c) => c.aggregate === 'complete');
if (complete.length === 0) {
    faults.push('no composition declares the SBOM complete');
}
const declared = new Set();
for (const [i, composition] of complete.entries()) {
    for (const key of ['assemblies', 'dependencies']) {
        for (const ref of composition[key] ?? []) {
            resolve(ref, `compositions[${i}].${key}`);
            declared.add(ref);
        }
    }
}
for (const ref of components.keys()) {
    if (!declared.has(ref)) {
        faults.push(`no complete composition covers ${ref}`);
    }
}

for (const [ref, component] of components) {
    const licences = component.licenses ?? [];
    if (licences.length === 0 && component.type !== 'file' && component !== root) {
        faults.push(`${ref} has no licence`);
    }
    for (const licence of licences) {
        const expression = licence.expression ?? licence.license?.id;
        try {
            parseSpdx(expression);
        } catch (error) {
            faults.push(`${ref}: the licence ${JSON.stringify(expression)} is no SPDX expression (${error.message})`);
        }
    }
    if (component.purl !== undefined) {
        try {
            PackageURL.fromString(component.purl);
        } catch (error) {
            faults.push(`${ref}: ${component.purl} is no package URL (${error.message})`);
        }
    } else if (component.type !== 'file') {
        faults.push(`${ref} has no package URL`);
    }
}

// The hashes of <component> must be those of <file>, and include both sizes.
const checkHashes = (component, file, what) => {
    const data = readFileSync(file);
    const hashes = new Map((component?.hashes ?? []).map((h) => [h.alg, h.content]));
    for (const [alg, name] of [['SHA-256', 'sha256'], ['SHA-512', 'sha512']]) {
        const actual = createHash(name).update(data).digest('hex');
        if (!hashes.has(alg)) {
            faults.push(`${what} has no ${alg}`);
        } else if (hashes.get(alg) !== actual) {
            faults.push(`${what}: ${alg} ${hashes.get(alg)} is not that of ${file} (${actual})`);
        }
    }
};
checkHashes(root, packagePath, 'the package');
const files = [...components.values()].filter((c) => c.type === 'file');
if (files.length !== 1) {
    faults.push(`${files.length} file components, not the one program`);
} else {
    checkHashes(files[0], programPath, `the program ${files[0].name}`);
}

if (sourceDateEpoch !== undefined) {
    const expected = new Date(Number(sourceDateEpoch) * 1000).toISOString().replace('.000Z', 'Z');
    if (bom.metadata?.timestamp !== expected) {
        faults.push(`timestamp ${bom.metadata?.timestamp}, not the source date ${expected}`);
    }
}

if (faults.length) {
    console.error(`${sbomPath}:\n  ${faults.join('\n  ')}`);
    process.exit(1);
}
console.log(`${sbomPath}: valid CycloneDX 1.6, complete, and true to ${packagePath}`);
