// node check_sbom.mjs <SBOM>...
//
// Holds each of qdv's SBOMs to the CycloneDX 1.6 JSON schema, with the
// CycloneDX library's own strict validator. What the schema cannot check,
// tests/checks/sbom.py does. Exits 1 with the list of what is wrong.
import { readFileSync } from 'node:fs';
import { Validation } from '@cyclonedx/cyclonedx-library';

const sboms = process.argv.slice(2);
if (sboms.length === 0) {
    console.error('usage: node check_sbom.mjs <SBOM>...');
    process.exit(2);
}
// The CycloneDX version qdv's SBOMs are written in, as the library names it too.
const cycloneDxVersion = '1.6';
const validator = new Validation.JsonStrictValidator(cycloneDxVersion);
let failed = false;
for (const path of sboms) {
    const text = readFileSync(path, 'utf8');
    const errors = await validator.validate(text);
    if (errors !== null) {
        console.error(`${path}: not valid CycloneDX ${cycloneDxVersion}: ${JSON.stringify(errors, null, 2)}`);
        failed = true;
    } else {
        console.log(`${path}: valid CycloneDX ${cycloneDxVersion}`);
    }
}
process.exit(failed ? 1 : 0);
