// The HTTP front's OpenAPI description through a real validator: swagger-parser checks it
// against the OpenAPI 3.1 schema and resolves every reference. (That it names exactly the
// front's routes and the table's commands, and that the program's replies fit it, is tested in
// tests/rig.)
//
//   node tests/browser/openapi.test.mjs resources/api/openapi.json

import SwaggerParser from '@apidevtools/swagger-parser';

const file = process.argv[2];
if (!file) {
    console.error('usage: node openapi.test.mjs OPENAPI.json');
    process.exit(2);
}
try {
    const api = await SwaggerParser.validate(file);
    console.log(`${file}: valid OpenAPI ${api.openapi}, ${Object.keys(api.paths).length} paths`);
} catch (error) {
    console.error(`${file}: ${error.message}`);
    process.exit(1);
}
