// Runs Khronos's glTF validator over each file named on the command line and prints one JSON
// line per file: its error, warning and info counts, and the first error and warning messages.
// Exits 0 when every file was read; the caller judges the counts.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

async function validate(file) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  const report = await validator.validateBytes(bytes, {
    uri: path.basename(file),
    maxIssues: 1000,
    externalResourceFunction: (uri) =>
      fs.promises.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri)))
        .then((data) => new Uint8Array(data)),
  });
  const shown = (severity) => report.issues.messages
    .filter((m) => m.severity === severity)
    .slice(0, 8)
    .map((m) => `${m.code} ${m.pointer || ''} ${m.message}`);
  return {
    file,
    errors: report.issues.numErrors,
    warnings: report.issues.numWarnings,
    infos: report.issues.numInfos,
    errorMessages: shown(0),
    warningMessages: shown(1),
    extensionsUsed: report.info ? report.info.extensionsUsed || [] : [],
  };
}

(async () => {
  for (const file of process.argv.slice(2)) {
    try {
      console.log(JSON.stringify(await validate(file)));
    } catch (error) {
      console.log(JSON.stringify({ file, failed: String(error) }));
    }
  }
})();
